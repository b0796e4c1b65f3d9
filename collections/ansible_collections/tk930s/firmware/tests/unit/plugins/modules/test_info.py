# -*- coding: utf-8 -*-
# The info module against the updater's answers to --list --json.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json

import pytest

from ansible_collections.tk930s.firmware.plugins.modules import info
from ansible_collections.tk930s.firmware.tests.unit.plugins.modules.harness import UPDATER, answer_of, load_fixture


@pytest.mark.parametrize('check_mode', [False, True])
def test_two_products(run_module, check_mode):
    fixture = load_fixture('list-two')
    run = run_module(info, {}, answer_of(fixture), check_mode=check_mode)
    assert not run.failed and not run.result['changed']
    assert run.argv == [UPDATER] + fixture['args'] == [UPDATER, '--list', '--json']
    assert run.result['products'] == json.loads(fixture['stdout'])['products']
    assert [one['location'] for one in run.result['products']] == [{'drive': 'E:'}, {'drive': 'G:'}]
    assert run.result['msg'] == '2 products'
    assert run.result['program']['name'] == 'tk930s-updater'


def test_no_product_is_an_empty_list(run_module):
    run = run_module(info, {}, answer_of(load_fixture('list-none')))
    assert not run.failed and run.result['products'] == [] and run.result['rc'] == 3
    assert run.result['msg'] == '0 products'


def test_an_updater_without_list(run_module):
    run = run_module(info, {}, answer_of(load_fixture('older-program-list')))
    assert run.failed and "unknown option '--list'" in run.result['msg']
    assert 'products' not in run.result


def listing(**fields):
    report = json.loads(load_fixture('list-two')['stdout'])
    report.update(fields)
    return json.dumps(report)


@pytest.mark.parametrize('answer, text', [
    ((-9, '', ''), 'ended by SIGKILL'),
    ((0, '', ''), 'printed no report'),
    ((0, 'E: Tavik TK930S\n', ''), 'not a JSON report'),
    ((0, listing(products={'drive': 'E:'}), ''), 'holds no list of products'),
    ((0, listing(products=['E:']), ''), 'holds no list of products'),
    ((1, listing(exitStatus=1, products=[]), 'tk930s-updater: /sys cannot be read\n'),
     'the listing failed (status 1): tk930s-updater: /sys cannot be read'),
    ((3, listing(), ''), 'gives exit status 0 but the updater ended with 3'),
])
def test_answers_that_are_no_listing(run_module, answer, text):
    run = run_module(info, {}, answer)
    assert run.failed and text in run.result['msg'], run.result
    assert not run.result['changed'] and 'products' not in run.result


def test_missing_executable(run_module):
    run = run_module(info, {}, on_path=None)
    assert run.failed and 'was not found on PATH' in run.result['msg'] and run.commands == []
