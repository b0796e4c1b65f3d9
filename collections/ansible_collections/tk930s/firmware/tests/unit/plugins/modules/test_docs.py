# -*- coding: utf-8 -*-
# The modules' EXAMPLES and RETURN against what the modules take and give back.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import os

import pytest
import yaml

from ansible.module_utils.common.arg_spec import ArgumentSpecValidator
from ansible_collections.tk930s.firmware.plugins.modules import info, update
from ansible_collections.tk930s.firmware.tests.unit.plugins.modules.harness import REPORTS, answer_of, load_fixture

MODULES = {'tk930s.firmware.update': update, 'tk930s.firmware.info': info}
# What Ansible itself adds or every module may return.
COMMON_RETURNS = {'changed', 'failed', 'invocation'}


@pytest.mark.parametrize('name', sorted(MODULES))
def test_examples_are_valid_tasks(name):
    module = MODULES[name]
    validator = ArgumentSpecValidator(
        module.ARGUMENT_SPEC,
        **dict((key, value) for key, value in module.MODULE_OPTIONS.items() if key != 'supports_check_mode'))
    tasks = [task for task in yaml.safe_load(module.EXAMPLES) if name in task]
    assert tasks, 'no example runs %s' % name
    for task in tasks:
        result = validator.validate(task[name] or {})
        assert not result.error_messages, (task['name'], result.error_messages)


def fixture_names():
    return sorted(os.path.splitext(entry)[0] for entry in os.listdir(REPORTS) if entry.endswith('.json'))


@pytest.mark.parametrize('name', sorted(MODULES))
def test_every_value_returned_is_documented(run_module, name):
    module = MODULES[name]
    documented = set(yaml.safe_load(module.RETURN)) | COMMON_RETURNS
    returned = set()
    for fixture in fixture_names():
        for check_mode in (False, True):
            returned |= set(run_module(module, {}, answer_of(load_fixture(fixture)), check_mode).result)
    # The answers that are no report at all.
    for answer in [(-15, '', ''), (0, 'not json', '')]:
        returned |= set(run_module(module, {}, answer).result)
    undocumented = returned - documented
    assert not undocumented, 'returned but not in RETURN: %s' % ', '.join(sorted(undocumented))
