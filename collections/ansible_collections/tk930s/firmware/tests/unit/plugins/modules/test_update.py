# -*- coding: utf-8 -*-
# The update module against the updater's answers: every status and report shape, recorded from the program.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json

import pytest

from ansible_collections.tk930s.firmware.plugins.modules import update
from ansible_collections.tk930s.firmware.tests.unit.plugins.modules.harness import UPDATER, answer_of, load_fixture

FAILED_REASON = 'attempt 2: flash programming: pass 4 of 4: compare: chunk 0 (offset 0x0000) differs from the image'

# fixture, task parameters, check mode, then what the task returns: failed, changed,
# replug_required, found, and a text its msg holds.
CASES = [
    ('updated', {}, False, False, True, True, True, 'updated from 3.20.12.5 to 3.20.13.3'),
    ('already-current', {}, False, False, False, False, True, 'already current (3.20.13.3)'),
    ('reported', {'mode': 'B'}, False, False, False, False, True, 'firmware 3.20.12.5'),
    ('updated-from-image', {'mode': 'C', 'image': 'image.bin'}, False, False, True, True, True,
     'updated from 3.20.12.5 to 3.20.13.3'),
    ('image-rejected', {'mode': 'C', 'image': 'missing.bin'}, False, True, False, False, True,
     'image file "missing.bin": not found'),
    # Most hosts of a fleet have no product: that is no failure.
    ('no-product', {}, False, False, False, False, False, 'no product'),
    # Unless the task named one.
    ('not-the-product', {'device': 'F:'}, False, True, False, False, False, 'no product at F:'),
    # A flash that never verifies was written all the same: changed, replug, failed.
    ('update-failed', {}, False, True, True, True, True, FAILED_REASON),
    ('cis-not-restored', {}, False, True, True, True, True, 'CIS'),
    ('product-unusable', {}, False, True, False, False, True, 'CIS backup: no two reads in a row arrived alike'),
    ('backup-saved', {'backup': 'b.bin'}, False, False, True, True, True, 'updated from 3.20.12.5'),
    ('backup-not-saved', {'backup': 'missing/b.bin'}, False, True, False, False, True,
     'backup: No such file or directory'),
    ('backup-exists', {'backup': 'b.bin'}, False, True, False, False, False,
     'refused the run (status 2): tk930s-updater: backup "b.bin" cannot be used: it exists already'),
    ('log-refused', {'log': 'missing/u.log'}, False, True, False, False, False,
     'log "missing/u.log" cannot be opened'),
    ('cancelled', {}, False, True, False, False, True, 'the update was cancelled'),
    # An updater older than --dry-run: check mode fails, nothing runs without it.
    ('older-program-dry-run', {}, True, True, False, False, False, "unknown option '--dry-run'"),
    ('dry-run-would-update', {}, True, False, True, False, True, 'would update from 3.20.12.5 to 3.20.13.3'),
    ('dry-run-already-current', {}, True, False, False, False, True, 'already current (3.20.13.3)'),
    ('dry-run-image-rejected', {'mode': 'C', 'image': 'missing.bin'}, True, True, False, False, True,
     'image file "missing.bin": not found'),
    ('restored', {'restore': 'b.bin'}, False, False, True, True, True, 'updated from 3.20.13.3 to 3.20.12.5'),
    ('restore-rejected', {'restore': 'junk.bin'}, False, True, False, False, False, 'cannot be restored'),
    ('all-updated', {'all': True}, False, False, True, True, True,
     'E: updated from 3.20.12.5 to 3.20.13.3; G: updated from 3.20.11.0 to 3.20.13.3'),
    ('all-one-failed', {'all': True}, False, True, True, True, True, 'G: ' + FAILED_REASON),
    ('all-no-product', {'all': True}, False, False, False, False, False, 'no product'),
]


@pytest.mark.parametrize('name, params, check_mode, failed, changed, replug, found, text', CASES,
                         ids=[case[0] for case in CASES])
def test_outcome(run_module, name, params, check_mode, failed, changed, replug, found, text):
    fixture = load_fixture(name)
    run = run_module(update, params, answer_of(fixture), check_mode=check_mode)
    result = run.result
    assert (run.failed, result['changed'], result['replug_required'], result['found']) == \
        (failed, changed, replug, found), result
    assert text in result['msg']
    assert result['rc'] == fixture['rc']
    assert result['stderr'] == fixture['stderr']
    if fixture['stdout']:
        assert result['report'] == json.loads(fixture['stdout'])
    else:
        assert 'report' not in result
    if fixture['args'][0] == '--yes':
        # The module runs what the fixture was recorded with.
        assert run.argv == [UPDATER] + fixture['args']


def test_a_failed_run_of_all_names_only_the_products_that_failed(run_module):
    run = run_module(update, {'all': True}, answer_of(load_fixture('all-one-failed')))
    assert run.result['msg'] == 'G: ' + FAILED_REASON


@pytest.mark.parametrize('params, argv', [
    ({}, ['--yes', '--json', '--', 'A']),
    ({'mode': 'C', 'image': '-new.bin'}, ['--yes', '--json', '--', 'C', '-new.bin']),
    ({'device': '/dev/sg2', 'backup': '/b/x.bin', 'log': '/l/u.log'},
     ['--yes', '--json', '--device', '/dev/sg2', '--backup', '/b/x.bin', '--log', '/l/u.log', '--', 'A']),
    ({'device': '/sys/class/scsi_generic/sg2'}, ['--yes', '--json', '--device', '/sys/class/scsi_generic/sg2', '--', 'A']),
    ({'device': 'e:\\'}, ['--yes', '--json', '--drive', 'e:\\', '--', 'A']),
    ({'all': True, 'mode': 'B', 'backup': '/b'}, ['--yes', '--json', '--all', '--backup', '/b', '--', 'B']),
    ({'restore': '/b/x.bin', 'device': '/dev/sg2'}, ['--yes', '--json', '--device', '/dev/sg2', '--restore', '/b/x.bin']),
])
@pytest.mark.parametrize('check_mode', [False, True])
def test_command_line(run_module, params, argv, check_mode):
    run = run_module(update, params, (2, '', 'stop here\n'), check_mode=check_mode)
    expected = list(argv)
    if check_mode:
        expected.insert(2, '--dry-run')
    assert run.argv == [UPDATER] + expected


def test_executable_by_path(run_module, tmp_path):
    program = tmp_path / 'tk930s-updater-emulated'
    program.write_text('#!/bin/sh\n')
    program.chmod(0o755)
    run = run_module(update, {'executable': str(program)}, answer_of(load_fixture('updated')))
    assert run.argv[0] == str(program) and not run.failed


@pytest.mark.parametrize('params, on_path, text', [
    ({}, None, "the updater 'tk930s-updater' was not found on PATH"),
    ({'executable': '/nonexistent/tk930s-updater'}, UPDATER, "'/nonexistent/tk930s-updater' is not an executable file"),
])
def test_missing_executable(run_module, params, on_path, text):
    run = run_module(update, params, on_path=on_path)
    assert run.failed and text in run.result['msg']
    assert run.commands == [] and not run.result['changed']


@pytest.mark.parametrize('params, text', [
    ({'mode': 'C'}, 'image'),
    ({'image': 'x.bin'}, 'image is the file of mode C'),
    ({'restore': 'b.bin', 'mode': 'B'}, 'restore takes the place of the mode'),
    ({'restore': 'b.bin', 'image': 'x.bin', 'mode': 'C'}, 'mutually exclusive'),
    ({'device': '/dev/sg1', 'all': True}, 'mutually exclusive'),
    ({'mode': 'D'}, 'mode'),
])
def test_parameters_refused_before_anything_runs(run_module, params, text):
    run = run_module(update, params)
    assert run.failed and text in run.result['msg'] and run.commands == []


def updated_with(**fields):
    report = json.loads(load_fixture('updated')['stdout'])
    report.update(fields)
    return json.dumps(report) + '\n'


@pytest.mark.parametrize('answer, text', [
    ((-15, '', ''), 'ended by SIGTERM before it printed its report'),
    ((-2, '', 'Firmware Writing...\n'), 'ended by SIGINT'),
    ((0, '', ''), 'printed no report'),
    ((6, '\n', 'tk930s-updater: something\n'), 'printed no report: tk930s-updater: something'),
    ((2, '', ''), 'refused the run (status 2): it printed no reason'),
    ((0, 'Tavik TK930 Firmware Update Utility Ver03.20.13.03\n', ''), 'not a JSON report'),
    ((0, load_fixture('updated')['stdout'][:40], ''), 'not a JSON report'),
    ((0, '[1]\n', ''), 'not an object'),
    ((0, updated_with(version=2), ''), 'a report of version 2; this collection reads version 1'),
    ((0, updated_with(version=True), ''), 'a report of version true'),
    ((6, load_fixture('updated')['stdout'], ''), 'gives exit status 0 but the updater ended with 6'),
])
def test_answers_that_are_no_report(run_module, answer, text):
    run = run_module(update, {}, answer)
    assert run.failed and text in run.result['msg'], run.result
    assert not run.result['changed'] and not run.result['replug_required']


def test_replug_required_wins_over_the_passes(run_module):
    # A run that ran passes but wrote nothing, as an updater with replugRequired says.
    report = json.loads(load_fixture('update-failed')['stdout'])
    report['replugRequired'] = False
    run = run_module(update, {}, (6, json.dumps(report), ''))
    assert run.failed and not run.result['changed'] and not run.result['replug_required']


def test_all_without_a_list_of_runs(run_module):
    run = run_module(update, {'all': True}, answer_of(load_fixture('updated')))
    assert run.failed and 'holds no list of runs' in run.result['msg']


@pytest.mark.parametrize('name', ['updated', 'update-failed'])
def test_check_mode_with_a_report_of_writes(run_module, name):
    # An updater that wrote although it was asked for a dry run: the task says so and fails.
    fixture = load_fixture(name)
    run = run_module(update, {}, answer_of(fixture), check_mode=True)
    assert run.failed and 'did not report a dry run in check mode; it wrote to the flash' in run.result['msg']
    assert run.result['changed'] and run.result['replug_required']


def test_check_mode_with_a_report_that_is_no_dry_run(run_module):
    run = run_module(update, {}, answer_of(load_fixture('already-current')), check_mode=True)
    assert run.failed and run.result['msg'] == 'the updater did not report a dry run in check mode'
