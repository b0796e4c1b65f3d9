# -*- coding: utf-8 -*-
# Makes a fleet of emulated hosts for the rollout playbook, and checks what the rollout left on each.
#
#   fleet.py make DIR --executable PATH [--hosts N] [--never-verifies 7,19] [--no-product 4,12]
#     one local host per number, each with its own machine file in DIR/hostNN/ (a product at
#     3.20.12.5 that keeps its state there; or one whose flash never verifies; or no product),
#     and DIR/inventory.yml and DIR/plan.json.
#   fleet.py check DIR SUMMARY [--table LOG] [--reached N] [--check-mode]
#     checks the rollout callback's SUMMARY against the plan and each host's saved flash and
#     backups; with --table, the table the callback printed in the playbook's output LOG too
#     (each host's result and outcome); with --reached, that the hosts after the first N were
#     never touched; with --check-mode, a rollout in check mode: every product would be updated,
#     none was.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import argparse
import json
import os
import re
import sys
import zlib

OLD_STAMP = bytes([0x03, 0x20, 0x12, 0x05])
NEW_STAMP = bytes([0x03, 0x20, 0x13, 0x03])
STAMP_OFFSET = 0x1003
NEVER_VERIFIES_REASON = 'attempt 2: flash programming: pass 4 of 4: compare: chunk 0 (offset 0x0000) differs from the image'
STATE = {'flash': 'state/e-flash.bin', 'cis': 'state/e-cis.bin', 'registers': 'state/e-registers.json'}

MACHINES = {
    'update': {'drives': [{'letter': 'C', 'type': 'fixed'}],
               'products': [{'letter': 'E', 'state': STATE}]},
    'never-verifies': {'drives': [{'letter': 'C', 'type': 'fixed'}],
                       'products': [{'letter': 'E', 'state': STATE,
                                     'faultPlan': [{'op': 'flash-write', 'count': 0, 'action': 'ignore-write'}]}]},
    'no-product': {'drives': [{'letter': 'C', 'type': 'fixed'}],
                   'opticalDrives': [{'letter': 'D', 'bus': 'internal'}]},
}
# The table's result column for each kind of host: the task failed, wrote (or would write), or neither.
RESULTS = {'update': 'changed', 'never-verifies': 'failed', 'no-product': 'ok'}
CHECK_MODE_RESULTS = {'update': 'changed', 'never-verifies': 'changed', 'no-product': 'ok'}


def numbers(text):
    return set(int(n) for n in text.split(',') if n)


def make(options):
    directory = os.path.abspath(options.directory)
    never, without = numbers(options.never_verifies), numbers(options.no_product)
    plan, hosts = {}, {}
    for number in range(1, options.hosts + 1):
        name = 'host%02d' % number
        kind = 'never-verifies' if number in never else 'no-product' if number in without else 'update'
        home = os.path.join(directory, name)
        os.makedirs(home, mode=0o700)
        with open(os.path.join(home, 'machine.json'), 'w') as out:
            json.dump(MACHINES[kind], out, indent=1)
        plan[name] = kind
        hosts[name] = {'tk930s_environment': {'TK930S_EMULATED_MACHINE': os.path.join(home, 'machine.json')},
                       'tk930s_backup_dir': os.path.join(home, 'backups')}
    inventory = {'all': {
        'vars': {'ansible_connection': 'local', 'ansible_python_interpreter': sys.executable,
                 'tk930s_executable': os.path.abspath(options.executable)},
        'hosts': hosts}}
    # JSON is YAML: the inventory's yaml plugin reads it.
    with open(os.path.join(directory, 'inventory.yml'), 'w') as out:
        json.dump(inventory, out, indent=1)
    with open(os.path.join(directory, 'plan.json'), 'w') as out:
        json.dump(plan, out, indent=1, sort_keys=True)
    return 0


def read(path):
    with open(path, 'rb') as source:
        return source.read()


def check_host(home, kind, row, check_mode):
    """What is wrong with one host after the rollout, as a list of words."""
    problems = []
    state = os.path.join(home, 'state', 'e-flash.bin')
    backups = sorted(os.listdir(os.path.join(home, 'backups'))) if os.path.isdir(os.path.join(home, 'backups')) else []
    if check_mode:
        # A dry run cannot tell that a flash will never verify: it writes nothing.
        would = dict(outcome='would-update', failed=False, changed=True, replugRequired=False, versionBefore='3.20.12.5')
        want = {'update': would, 'never-verifies': would,
                'no-product': dict(outcome='no-product', failed=False, changed=False, found=False)}[kind]
    else:
        want = {
            'update': dict(outcome='updated', failed=False, changed=True, replugRequired=True, versionAfter='3.20.13.3'),
            'never-verifies': dict(outcome='update-failed', failed=True, changed=True, msg=NEVER_VERIFIES_REASON),
            'no-product': dict(outcome='no-product', failed=False, changed=False, found=False),
        }[kind]
    for key, value in sorted(want.items()):
        if row.get(key) != value:
            problems.append('%s is %s, not %s' % (key, json.dumps(row.get(key)), json.dumps(value)))
    if kind == 'no-product':
        if os.path.exists(state) or backups:
            problems.append('a host without the product has state or a backup')
        return problems
    if not os.path.exists(state):
        return problems + ['it has no saved flash: the updater never ran there']
    flash = read(state)
    stamp = flash[STAMP_OFFSET:STAMP_OFFSET + 4]
    if stamp != (NEW_STAMP if kind == 'update' and not check_mode else OLD_STAMP):
        problems.append('its flash holds the stamp %s' % stamp.hex())
    if check_mode:
        if backups:
            problems.append('a backup was made in check mode')
    elif len(backups) != 1:
        problems.append('%d backups instead of one' % len(backups))
    else:
        backup = read(os.path.join(home, 'backups', backups[0]))
        if backup[:8] != b'TK930SBK' or len(backup) != 33152 or backup[24:28] != OLD_STAMP \
                or zlib.crc32(backup[128:]) != int.from_bytes(backup[88:92], 'little'):
            problems.append('its backup is not the old firmware\'s')
    return problems


def printed_table(log):
    """The rows of the table the callback printed, as {host: (result, outcome)}; None without a table."""
    with open(log) as source:
        lines = source.read().splitlines()
    begins = [n for n, line in enumerate(lines) if 'TK930S FIRMWARE ROLLOUT' in line]
    if not begins:
        return None
    rows = {}
    for line in lines[begins[-1] + 1:]:
        if re.match(r'^\d+ hosts: ', line):
            break
        cells = line.split()
        if len(cells) < 3 or cells[0] == 'host':
            continue
        if cells[0] in rows:
            rows[cells[0] + ' (again)'] = (cells[1], cells[2])
        else:
            rows[cells[0]] = (cells[1], cells[2])
    return rows


def table_problems(options, plan, rows):
    """What is wrong with the printed table, against the plan and the summary's outcomes."""
    table = printed_table(options.table)
    if table is None:
        return ['the playbook\'s output has no rollout table']
    problems = []
    if sorted(table) != sorted(plan):
        problems.append('the printed table lists %s, the fleet has %d hosts' % (', '.join(sorted(table)) or 'no host', len(plan)))
    results = CHECK_MODE_RESULTS if options.check_mode else RESULTS
    for number, name in enumerate(sorted(plan), 1):
        if name not in table:
            continue
        if options.reached is not None and number > options.reached:
            want = ('not-reached', 'not-reached')
        else:
            want = (results[plan[name]], rows.get(name, {}).get('outcome'))
        if table[name] != want:
            problems.append('%s (%s): the printed table says %s, not %s' % (name, plan[name], ' '.join(table[name]), ' '.join(map(str, want))))
    return problems


def check(options):
    directory = os.path.abspath(options.directory)
    with open(os.path.join(directory, 'plan.json')) as source:
        plan = json.load(source)
    with open(options.summary) as source:
        summary = json.load(source)
    rows = dict((row['host'], row) for row in summary['hosts'])
    failures = []
    if sorted(rows) != sorted(plan):
        failures.append('the table lists %d hosts, the fleet has %d' % (len(rows), len(plan)))
    for number, name in enumerate(sorted(plan), 1):
        home = os.path.join(directory, name)
        row = rows.get(name, {})
        if options.reached is not None and number > options.reached:
            touched = os.path.exists(os.path.join(home, 'state')) or os.path.exists(os.path.join(home, 'backups'))
            problems = ([] if row.get('outcome') == 'not-reached' else ['outcome is %s, not not-reached' % row.get('outcome')]) \
                + (['it was touched'] if touched else [])
        else:
            problems = check_host(home, plan[name], row, options.check_mode)
        for problem in problems:
            failures.append('%s (%s): %s' % (name, plan[name], problem))
    if options.table:
        failures.extend(table_problems(options, plan, rows))
    for failure in failures:
        print('fleet.py: %s' % failure, file=sys.stderr)
    counts = ', '.join('%d %s' % (n, k) for k, n in sorted(summary['counts'].items()))
    print('fleet: %d hosts checked (%s): %s' % (len(plan), counts, 'as planned' if not failures else '%d problems' % len(failures)))
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description='A fleet of emulated hosts for the rollout playbook.')
    commands = parser.add_subparsers(dest='command')
    maker = commands.add_parser('make')
    maker.add_argument('directory')
    maker.add_argument('--executable', required=True)
    maker.add_argument('--hosts', type=int, default=40)
    maker.add_argument('--never-verifies', default='')
    maker.add_argument('--no-product', default='')
    checker = commands.add_parser('check')
    checker.add_argument('directory')
    checker.add_argument('summary')
    checker.add_argument('--table')
    checker.add_argument('--reached', type=int)
    checker.add_argument('--check-mode', action='store_true')
    options = parser.parse_args()
    if options.command == 'make':
        return make(options)
    if options.command == 'check':
        return check(options)
    parser.print_usage(sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main())
