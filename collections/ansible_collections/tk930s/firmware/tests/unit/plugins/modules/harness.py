# -*- coding: utf-8 -*-
# Runs a module's main() in the test process, with the updater's answer taken from a fixture.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os

import pytest

from ansible.module_utils import basic
from ansible.module_utils.common.text.converters import to_bytes

REPORTS = os.path.join(os.path.dirname(__file__), 'fixtures', 'reports')
UPDATER = '/usr/bin/tk930s-updater'


class ModuleExit(Exception):
    """The module ended; its result and whether it failed."""

    def __init__(self, result, failed):
        super(ModuleExit, self).__init__(result)
        self.result = result
        self.failed = failed


def load_fixture(name):
    with open(os.path.join(REPORTS, name + '.json')) as source:
        return json.load(source)


class Run(object):
    """One run of a module: its result, whether it failed, and the commands it ran."""

    def __init__(self, result, failed, commands):
        self.result = result
        self.failed = failed
        self.commands = commands

    @property
    def argv(self):
        assert len(self.commands) == 1, 'expected exactly one run of the updater, not %d' % len(self.commands)
        return self.commands[0]


@pytest.fixture
def run_module(monkeypatch):
    """run_module(module, params, answer=(rc, stdout, stderr), check_mode=False, on_path=UPDATER)."""

    def run(module, params, answer=None, check_mode=False, on_path=UPDATER):
        commands = []

        def exit_json(self, **result):
            # As Ansible's task executor judges a result without "failed": by its rc.
            raise ModuleExit(result, result['failed'] if 'failed' in result else result.get('rc', 0) not in (0, '0'))

        def fail_json(self, **result):
            result['failed'] = True
            raise ModuleExit(result, True)

        def run_command(self, args, **options):
            # The updater's arguments reach it as given: no shell, nothing expanded.
            assert options.get('expand_user_and_vars') is False
            assert not options.get('use_unsafe_shell')
            commands.append(list(args))
            if answer is None:
                raise AssertionError('the updater was run: %r' % (args,))
            return answer

        def get_bin_path(self, arg, required=False, opt_dirs=None):
            return on_path if arg == 'tk930s-updater' else None

        monkeypatch.setattr(basic.AnsibleModule, 'exit_json', exit_json)
        monkeypatch.setattr(basic.AnsibleModule, 'fail_json', fail_json)
        monkeypatch.setattr(basic.AnsibleModule, 'run_command', run_command)
        monkeypatch.setattr(basic.AnsibleModule, 'get_bin_path', get_bin_path)
        args = dict(params, _ansible_check_mode=check_mode)
        monkeypatch.setattr(basic, '_ANSIBLE_ARGS', to_bytes(json.dumps({'ANSIBLE_MODULE_ARGS': args})))
        with pytest.raises(ModuleExit) as ended:
            module.main()
        return Run(ended.value.result, ended.value.failed, commands)

    return run


def answer_of(fixture):
    return (fixture['rc'], fixture['stdout'], fixture['stderr'])
