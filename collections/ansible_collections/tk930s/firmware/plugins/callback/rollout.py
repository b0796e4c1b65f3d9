# -*- coding: utf-8 -*-
# The rollout callback: a table of each host's firmware update at the end of a playbook run.
# Copyright: 2026 TK930S updater maintainers
# SPDX-License-Identifier: Apache-2.0

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
name: rollout
type: aggregate
short_description: A table of each host's firmware update at the end of a rollout
version_added: 1.0.0
description:
  - Collects the result of every M(tk930s.firmware.update) task and prints, when the playbook ends,
    one line per host of the plays (its outcome, its versions before and after, whether its drive
    must be replugged, the task's time and its message), the counts of each outcome, and the rollout's time against one host's.
  - A host that a play never reached (a rollout stopped by C(max_fail_percentage)) is listed as
    C(not-reached).
  - Enable it with C(callbacks_enabled = tk930s.firmware.rollout) in C(ansible.cfg), or with the
    environment variable E(ANSIBLE_CALLBACKS_ENABLED).
author:
  - TK930S updater maintainers (!UNKNOWN)
options:
  summary_file:
    description:
      - Also write the table as JSON to this file on the controller (replaced when it exists).
    type: path
    env:
      - name: TK930S_ROLLOUT_SUMMARY
    ini:
      - section: tk930s_rollout
        key: summary_file
'''

import json
import time

from ansible.plugins.callback import CallbackBase

UPDATE_ACTIONS = ('tk930s.firmware.update',)
NOT_REACHED = 'not-reached'


def outcome_of(result):
    """The outcome words of one update result: the report's outcome (each run's with --all)."""
    report = result.get('report')
    if isinstance(report, dict):
        if isinstance(report.get('runs'), list):
            outcomes = [one.get('outcome') for one in report['runs'] if isinstance(one, dict)]
            return ','.join(str(o) for o in outcomes) or 'no-product'
        if report.get('outcome'):
            return str(report['outcome'])
    return 'no-report'


def versions_of(result):
    report = result.get('report')
    if isinstance(report, dict) and 'runs' not in report:
        return report.get('versionBefore'), report.get('versionAfter')
    return None, None


def result_word(row):
    if row['outcome'] == NOT_REACHED:
        return NOT_REACHED
    return 'failed' if row['failed'] else 'changed' if row['changed'] else 'ok'


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2.0


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'aggregate'
    CALLBACK_NAME = 'tk930s.firmware.rollout'
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super(CallbackModule, self).__init__()
        self._began = time.time()
        self._hosts = []
        self._started = {}
        self._rows = {}

    def v2_playbook_on_start(self, playbook):
        self._began = time.time()

    def v2_playbook_on_play_start(self, play):
        # Every host of the play, also those of batches that never run.
        names = play.get_variable_manager().get_vars(play=play).get('ansible_play_hosts_all') or []
        for name in names:
            if name not in self._hosts:
                self._hosts.append(name)

    @staticmethod
    def _is_update(task):
        return (getattr(task, 'resolved_action', None) or task.action) in UPDATE_ACTIONS

    def v2_runner_on_start(self, host, task):
        if self._is_update(task):
            self._started[(host.get_name(), task._uuid)] = time.time()

    def _record(self, result, failed, outcome=None):
        task = result._task
        if not self._is_update(task):
            return
        name = result._host.get_name()
        began = self._started.pop((name, task._uuid), None)
        values = result._result
        before, after = versions_of(values)
        self._rows[name] = {
            'outcome': outcome or outcome_of(values),
            # Callbacks get the result without its "failed" key: the event says it.
            'failed': failed,
            'changed': bool(values.get('changed')),
            'replugRequired': bool(values.get('replug_required')),
            'found': values.get('found'),
            'versionBefore': before,
            'versionAfter': after,
            'seconds': None if began is None else round(time.time() - began, 3),
            'msg': values.get('msg', ''),
        }

    def v2_runner_on_ok(self, result):
        self._record(result, False)

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._record(result, True)

    def v2_runner_on_unreachable(self, result):
        self._record(result, True, 'unreachable')

    def v2_runner_on_skipped(self, result):
        self._record(result, False, 'skipped')

    def v2_playbook_on_stats(self, stats):
        if not self._hosts and not self._rows:
            return
        names = self._hosts + sorted(n for n in self._rows if n not in self._hosts)
        unreached = {'outcome': NOT_REACHED, 'failed': False, 'changed': False, 'replugRequired': False, 'found': None,
                     'versionBefore': None, 'versionAfter': None, 'seconds': None, 'msg': ''}
        rows = [dict(host=name, **self._rows.get(name, unreached)) for name in names]
        total = time.time() - self._began
        times = [row['seconds'] for row in rows if row['seconds'] is not None]
        one_host = median(times) if times else None
        counts = {}
        for row in rows:
            counts[row['outcome']] = counts.get(row['outcome'], 0) + 1
        self._print(rows, counts, total, one_host, max(times) if times else None)
        summary_file = self.get_option('summary_file')
        if summary_file:
            with open(summary_file, 'w') as out:
                json.dump({'hosts': rows, 'counts': counts, 'seconds': round(total, 3),
                           'oneHostSeconds': one_host, 'longestHostSeconds': max(times) if times else None},
                          out, indent=1, sort_keys=True)
                out.write('\n')

    def _print(self, rows, counts, total, one_host, longest):
        headings = ('host', 'result', 'outcome', 'before', 'after', 'replug', 'seconds', 'message')
        lines = [(row['host'], result_word(row), row['outcome'], row['versionBefore'] or '-', row['versionAfter'] or '-',
                  'yes' if row['replugRequired'] else '-', '-' if row['seconds'] is None else '%.2f' % row['seconds'],
                  row['msg']) for row in rows]
        widths = [max(len(str(line[i])) for line in lines + [headings]) for i in range(len(headings) - 1)]
        self._display.banner('TK930S FIRMWARE ROLLOUT')
        for line in [headings] + lines:
            self._display.display('  '.join(str(cell).ljust(width) for cell, width in zip(line, widths)) + '  ' + line[-1])
        self._display.display('%d hosts: %s' % (len(rows), ', '.join('%d %s' % (counts[k], k) for k in sorted(counts))))
        if one_host:
            reached = len([row for row in rows if row['outcome'] != NOT_REACHED])
            self._display.display('rollout: %.1f s, %d of %d hosts reached; one host\'s update: %.2f s (median, longest '
                                  '%.2f s); the rollout took %.1f times one host\'s update'
                                  % (total, reached, len(rows), one_host, longest, total / one_host))
