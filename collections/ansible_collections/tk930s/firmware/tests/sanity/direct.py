# -*- coding: utf-8 -*-
# Runs the checks of the ansible-test sanity tests that need a virtual environment, with the host's own checkers.
#
# ansible-test builds a virtual environment for pep8, pylint, yamllint, validate-modules,
# runtime-metadata and ansible-doc and installs their checkers there from a Python package index;
# without one they cannot run. This script runs the same checkers (Debian's pycodestyle, pylint,
# yamllint, voluptuous and ansible-doc) with ansible-test's own settings, plugins and scripts, on the
# files ansible-test would give them, and applies tests/sanity/ignore-X.Y.txt as ansible-test does.
# Usage, from the collection's root: python3 tests/sanity/direct.py [TEST...]; it exits 1 when a
# check finds something.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import configparser
import json
import os
import re
import subprocess
import sys

import ansible
import ansible_test

SANITY = os.path.join(os.path.dirname(ansible_test.__file__), '_util', 'controller', 'sanity')
ROOT = os.getcwd()
NAMESPACE, NAME = ROOT.split(os.sep)[-2:]
COLLECTIONS = os.path.dirname(os.path.dirname(os.path.dirname(ROOT)))
SKIPPED_DIRECTORIES = {'.git', '__pycache__', 'output'}
# The plugin folders whose files carry documentation (module_utils has none).
DOCUMENTED = {'modules': 'module', 'callback': 'callback'}


def collection_files():
    found = []
    for directory, directories, files in os.walk(ROOT):
        directories[:] = sorted(d for d in directories if d not in SKIPPED_DIRECTORIES)
        found.extend(os.path.relpath(os.path.join(directory, f), ROOT) for f in sorted(files))
    return found


def run(cmd, env=None, stdin=None):
    done = subprocess.run(cmd, env=env, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, check=False)
    return done.returncode, done.stdout, done.stderr


def checker_env():
    env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=COLLECTIONS)
    env['PYTHONPATH'] = os.pathsep.join(p for p in [env.get('PYTHONPATH'), COLLECTIONS] if p)
    return env


def python_files(files):
    return [f for f in files if f.endswith('.py')]


def plugin_type(path):
    parts = path.split('/')
    if len(parts) == 3 and parts[0] == 'plugins' and parts[1] in DOCUMENTED and parts[2].endswith('.py') \
            and parts[2] != '__init__.py':
        return parts[1]
    return None


def pep8(files):
    with open(os.path.join(SANITY, 'pep8', 'current-ignore.txt')) as source:
        ignore = sorted(line.strip() for line in source if line.strip() and not line.startswith('#'))
    status, out, err = run([sys.executable, '-m', 'pycodestyle', '--max-line-length', '160', '--config', '/dev/null',
                            '--ignore', ','.join(ignore)] + python_files(files))
    if err or status not in (0, 1):
        raise RuntimeError('pycodestyle: %s' % err)
    found = []
    for line in out.splitlines():
        match = re.match(r'^(.*):(\d+):(\d+): ([A-Z]\d+) (.*)$', line)
        found.append((match.group(1), int(match.group(2)), match.group(4), match.group(5)))
    return found


def pylint(files):
    rcfile = os.path.join(SANITY, 'pylint', 'config', 'collection.cfg')
    parser = configparser.ConfigParser()
    parser.read(rcfile)
    disabled = set()
    if parser.has_section('ansible-test'):
        disabled = set(p.strip() for p in parser.get('ansible-test', 'disable-plugins', fallback='').split(',') if p)
    plugin_dir = os.path.join(SANITY, 'pylint', 'plugins')
    plugins = set(os.path.splitext(p)[0] for p in os.listdir(plugin_dir) if p.endswith('.py') and p != '__init__.py')
    plugins = sorted((plugins | {'pylint.extensions.mccabe'}) - disabled)
    with open(os.path.join(ROOT, 'galaxy.yml')) as source:
        version = re.search(r'^version:\s*(\S+)', source.read(), re.M).group(1)
    env = checker_env()
    env['PYTHONPATH'] += os.pathsep + plugin_dir
    env['PYLINTHOME'] = os.path.join(ROOT, 'tests', 'output', '.tmp', 'pylint')
    # The unwanted-imports plugin tells modules and module_utils by these paths, as ansible-test gives them.
    env['ANSIBLE_TEST_MODULES_PATH'] = os.path.join(ROOT, 'plugins', 'modules') + os.sep
    env['ANSIBLE_TEST_MODULE_UTILS_PATH'] = os.path.join(ROOT, 'plugins', 'module_utils') + os.sep
    status, out, err = run([sys.executable, '-m', 'pylint', '--jobs', '0', '--reports', 'n', '--max-line-length', '160',
                            '--max-complexity', '20', '--rcfile', rcfile, '--output-format', 'json',
                            '--load-plugins', ','.join(plugins), '--collection-name', '%s.%s' % (NAMESPACE, NAME),
                            '--collection-version', version] + python_files(files), env=env)
    if err or status >= 32:
        raise RuntimeError('pylint (status %d): %s' % (status, err))
    return [(m['path'], int(m['line']), m['symbol'], m['message']) for m in json.loads(out or '[]')]


def yamllint(files):
    paths = [f for f in files if os.path.splitext(f)[1] in ('.yml', '.yaml')]
    paths += [f for f in files if plugin_type(f)]
    status, out, err = run([sys.executable, os.path.join(SANITY, 'yamllint', 'yamllinter.py')], stdin='\n'.join(paths))
    if err or status:
        raise RuntimeError('yamllinter (status %d): %s' % (status, err))
    return [(m['path'], int(m['line']), m['code'], m['message']) for m in json.loads(out)['messages']]


def validate_modules(files):
    found = []
    for kind in sorted(DOCUMENTED):
        paths = [f for f in files if plugin_type(f) == kind]
        if not paths:
            continue
        cmd = [sys.executable, os.path.join(SANITY, 'validate-modules', 'validate.py'), '--format', 'json',
               '--arg-spec', '--collection', 'ansible_collections/%s/%s' % (NAMESPACE, NAME)]
        if kind != 'modules':
            cmd += ['--plugin-type', kind]
        status, out, err = run(cmd + paths, env=checker_env())
        if err or status not in (0, 3):
            raise RuntimeError('validate-modules (status %d): %s' % (status, err))
        for path, messages in sorted(json.loads(out).items()):
            for message in messages['errors']:
                found.append((path, int(message.get('line', 0)), message['code'], message['msg']))
    return found


def runtime_metadata(files):
    paths = [f for f in files if f == 'meta/runtime.yml']
    status, out, err = run([sys.executable, os.path.join(SANITY, 'code-smell', 'runtime-metadata.py')] + paths,
                           env=checker_env())
    if err or status:
        raise RuntimeError('runtime-metadata (status %d): %s' % (status, err))
    found = []
    for line in out.splitlines():
        match = re.match(r'^(.*?):(\d+):(\d+): (.*)$', line)
        found.append((match.group(1), int(match.group(2)), 'error', match.group(4)))
    return found


def ansible_doc(files):
    found = []
    for kind, doc_type in sorted(DOCUMENTED.items()):
        names = ['%s.%s.%s' % (NAMESPACE, NAME, os.path.splitext(os.path.basename(f))[0])
                 for f in files if plugin_type(f) == kind]
        if not names:
            continue
        for output in ([], ['--json']):
            cmd = ['ansible-doc', '-t', doc_type] + output + names
            status, out, err = run(cmd, env=checker_env())
            if status or err or not out.strip():
                found.append(('plugins/%s' % kind, 0, 'ansible-doc', '%s (status %d): %s'
                              % (' '.join(cmd), status, err.strip() or 'no output')))
    return found


TESTS = {
    'pep8': pep8,
    'pylint': pylint,
    'yamllint': yamllint,
    'validate-modules': validate_modules,
    'runtime-metadata': runtime_metadata,
    'ansible-doc': ansible_doc,
}


def ignored():
    """The ignore file's entries, as (path, test, code)."""
    version = '.'.join(ansible.__version__.split('.')[:2])
    path = os.path.join(ROOT, 'tests', 'sanity', 'ignore-%s.txt' % version)
    entries = set()
    if os.path.exists(path):
        with open(path) as source:
            for line in source:
                line = line.split('#')[0].strip()
                if line:
                    file_path, check = line.split(' ', 1)
                    test, _colon, code = check.partition(':')
                    entries.add((file_path, test, code))
    return entries


def main(names):
    unknown = [name for name in names if name not in TESTS]
    if unknown:
        print('direct.py: unknown test %s (known: %s)' % (', '.join(unknown), ', '.join(sorted(TESTS))), file=sys.stderr)
        return 2
    files = collection_files()
    skip = ignored()
    failed = False
    for name in names or sorted(TESTS):
        found = [f for f in TESTS[name](files) if (f[0], name, f[2]) not in skip and (f[0], name, '') not in skip]
        for path, line, code, message in found:
            print('ERROR: %s:%d: %s: %s: %s' % (path, line, name, code, message))
        print('%s: %s' % (name, 'failed' if found else 'passed'))
        failed = failed or bool(found)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
