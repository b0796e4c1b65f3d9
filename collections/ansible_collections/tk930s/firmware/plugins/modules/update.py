#!/usr/bin/python
# -*- coding: utf-8 -*-
# The update module: runs tk930s-updater unattended on the host and returns its run report.
# Copyright: 2026 TK930S updater maintainers
# SPDX-License-Identifier: Apache-2.0

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: update
short_description: Update or report the firmware of TK930S USB optical drives
version_added: 1.0.0
description:
  - Runs C(tk930s-updater) on the managed host, unattended (C(--yes)) and with its JSON report
    (C(--json)), to update the firmware of the product, a USB optical drive built around the
    Tavik TK930S bridge, or to report it.
  - In check mode the updater runs with C(--dry-run) as well; it reads the product and writes
    nothing, and the task reports C(changed) when the product would be updated.
  - The task is C(changed) exactly when the flash was written (in check mode, would be), also when
    the update then failed; the product must then be unplugged (USB cable and AC adapter) and
    plugged in again, which I(replug_required) says.
  - A host without the product is not a failure (most hosts of a fleet have none); the task
    returns I(found=false). When I(device) names a device that is not the product, the task fails.
  - Any other outcome but an update, an already current product or a report fails the task, with
    the reason the report gives as C(msg).
author:
  - TK930S updater maintainers (!UNKNOWN)
requirements:
  - C(tk930s-updater) 1.0.0 or later on the managed host (C(--all), C(--dry-run) and I(restore)
    need it; single updates and reports run with earlier versions too).
  - Read-write access to the product's sg node (root, or the udev rule the updater installs).
options:
  mode:
    description:
      - C(A) updates with the firmware built into the updater, unless the product already holds it.
      - C(B) reports the product's identity and firmware version; it writes neither the flash nor
        the CIS block.
      - C(C) updates from the image file I(image).
    type: str
    choices: [A, B, C]
    default: A
  image:
    description:
      - The image file of mode C, on the managed host. Required with I(mode=C), refused otherwise.
    type: path
  restore:
    description:
      - A backup file (written by I(backup)) to write back to the product whose backup it is, in
        place of a mode; I(mode) stays at its default.
      - The updater refuses a file that is not a backup or is one of another product.
    type: path
  device:
    description:
      - The product to use when several are plugged in; without it the updater takes the first
        product it finds.
      - On Linux the product's sg node (C(/dev/sg1)) or a sysfs path of its SCSI device, USB device
        or sg entry. A drive letter (C(E:)) is passed as C(--drive), as the Windows and the
        emulated programs take it.
      - A device that is not the product fails the task.
    type: str
  all:
    description:
      - Every product the updater finds, one after another, in one run. The report then holds one
        run per product in C(runs).
      - Mutually exclusive with I(device).
    type: bool
    default: false
  backup:
    description:
      - Save the product's flash and CIS block to this new file before anything is written (mode B
        saves it too). With I(all), an existing directory that gets one new file per product.
      - The updater never overwrites a backup; a file that exists fails the task, so name one per
        run (for instance with the date).
    type: path
  log:
    description:
      - Append one line per event, with its time, to this file on the managed host.
    type: path
  executable:
    description:
      - The updater to run, a name looked up on the host's PATH or a path.
    type: path
    default: tk930s-updater
notes:
  - Options are passed as separate arguments, without a shell; the updater needs nothing on its
    standard input.
  - A run ended by a signal prints no report; the task fails and says so.
seealso:
  - module: tk930s.firmware.info
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
attributes:
  check_mode:
    support: full
  diff_mode:
    support: none
  platform:
    platforms: posix
'''

EXAMPLES = r'''
- name: Update the product with the updater's built-in firmware
  tk930s.firmware.update:
  register: firmware

- name: Tell who must replug the drive
  ansible.builtin.debug:
    msg: "Unplug the drive's USB cable and AC adapter and plug them in again"
  when: firmware.replug_required

- name: Update the product on /dev/sg2 from an image file, with a backup and a log
  tk930s.firmware.update:
    mode: C
    image: /srv/firmware/tk930s-3.20.13.3.bin
    device: /dev/sg2
    backup: "/var/backups/tk930s-{{ ansible_date_time.iso8601_basic_short }}.bin"
    log: /var/log/tk930s-updater.log

- name: Report every product's firmware
  tk930s.firmware.update:
    mode: B
    all: true
  register: products

- name: Write a backup back
  tk930s.firmware.update:
    restore: /var/backups/tk930s-20261221T082210.bin
    device: /dev/sg2
'''

RETURN = r'''
report:
  description:
    - The JSON object the updater printed (its schema is the updater's run-report.schema.json).
    - Without I(all), the report of the one run; with I(all), an object whose C(runs) holds one
      such report per product.
    - Absent when the updater printed none (a command line it refused, a run ended by a signal).
  returned: when the updater printed a report
  type: dict
  sample:
    version: 1
    program: {name: tk930s-updater, version: 1.0.0, firmwareVersion: 3.20.13.3, testImage: false}
    mode: A
    dryRun: false
    outcome: updated
    exitStatus: 0
    location: {sgNode: /dev/sg1, srNode: /dev/sr0, usbDevice: /sys/devices/pci0000:00/0000:00:14.0/usb2/2-1}
    product:
      usb: {vendorId: 3A7C, productId: 01D6, revision: '0100'}
      inquiry: {vendor: Tavik, product: TK930S, revision: '1.00', vendorSpecific: ''}
    versionBefore: 3.20.12.5
    versionAfter: 3.20.13.3
    image: {version: 3.20.13.3, size: 27319}
    flashPasses: 1
    cisPasses: 1
    cisRestored: true
    backupSaved: false
    replugRequired: true
    logComplete: true
    failure: null
rc:
  description: The updater's exit status; negative when a signal ended it.
  returned: when the updater ran
  type: int
  sample: 0
replug_required:
  description:
    - True when the run wrote to the flash (whatever its outcome); the product must then be
      unplugged and plugged in again. Always false in check mode.
  returned: always
  type: bool
  sample: true
found:
  description: Whether the updater found a product.
  returned: always
  type: bool
  sample: true
msg:
  description: The outcome in words; when the task fails, the report's failure reason.
  returned: always
  type: str
  sample: updated from 3.20.12.5 to 3.20.13.3
cmd:
  description: The command line that was run.
  returned: when the updater was found
  type: list
  elements: str
  sample: [/usr/bin/tk930s-updater, --yes, --json, --, A]
stderr:
  description: What the updater wrote to standard error (its console lines and texts).
  returned: when the updater ran
  type: str
stdout:
  description: What the updater wrote to standard output, when that was not a report.
  returned: when the updater printed something that is not a JSON object
  type: str
'''

import json

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tk930s.firmware.plugins.module_utils.updater import (
    OUTCOME_TEXTS, STATUS_NO_PRODUCT, STATUS_OK, UpdaterError, device_options, find_executable,
    is_int, location_text, read_report, run)

ARGUMENT_SPEC = dict(
    mode=dict(type='str', choices=['A', 'B', 'C'], default='A'),
    image=dict(type='path'),
    restore=dict(type='path'),
    device=dict(type='str'),
    all=dict(type='bool', default=False),
    backup=dict(type='path'),
    log=dict(type='path'),
    executable=dict(type='path', default='tk930s-updater'),
)

MODULE_OPTIONS = dict(
    required_if=[('mode', 'C', ('image',))],
    mutually_exclusive=[('image', 'restore'), ('device', 'all')],
    supports_check_mode=True,
)


def command(executable, params, check_mode):
    """The updater's arguments: options first, then the mode (after --) or --restore FILE."""
    argv = [executable, '--yes', '--json']
    if check_mode:
        argv.append('--dry-run')
    if params['all']:
        argv.append('--all')
    if params['device']:
        argv.extend(device_options(params['device']))
    if params['backup']:
        argv.extend(['--backup', params['backup']])
    if params['log']:
        argv.extend(['--log', params['log']])
    if params['restore']:
        argv.extend(['--restore', params['restore']])
    else:
        argv.extend(['--', params['mode']])
        if params['image']:
            argv.append(params['image'])
    return argv


def runs_of(report, all_products):
    """The reports of the runs: the report itself, or with --all its list of runs."""
    if not all_products:
        return [report]
    runs = report.get('runs')
    if not isinstance(runs, list) or not all(isinstance(one, dict) for one in runs):
        raise UpdaterError('the report of --all holds no list of runs', report=report)
    return runs


def wrote_flash(one):
    """Whether a run wrote to the flash: its replugRequired, or (an updater that has no such
    field) whether it ran a flash programming pass."""
    replug = one.get('replugRequired')
    if isinstance(replug, bool):
        return replug
    passes = one.get('flashPasses')
    return is_int(passes) and passes > 0


def reason(one):
    failure = one.get('failure')
    if isinstance(failure, dict) and isinstance(failure.get('reason'), str) and failure['reason']:
        return failure['reason']
    outcome = one.get('outcome')
    return OUTCOME_TEXTS.get(outcome, 'outcome %s' % json.dumps(outcome))


def summary(one):
    """One run's outcome in words."""
    outcome = one.get('outcome')
    before = one.get('versionBefore')
    image = one.get('image') if isinstance(one.get('image'), dict) else {}
    if outcome == 'updated':
        return 'updated from %s to %s' % (before, one.get('versionAfter'))
    if outcome == 'already-current':
        return 'already current (%s)' % before
    if outcome == 'reported':
        return 'firmware %s' % before
    if outcome == 'would-update':
        return 'would update from %s to %s' % (before, image.get('version'))
    return reason(one)


def described(runs, all_products, texts):
    if not all_products:
        return texts[0]
    parts = []
    for one, text in zip(runs, texts):
        place = location_text(one.get('location'))
        if place:
            # A drive letter brings its own colon (E: updated ...), a path gets one (/dev/sg1: ...).
            text = '%s%s %s' % (place, '' if place.endswith(':') else ':', text)
        parts.append(text)
    return '; '.join(parts)


def main():
    module = AnsibleModule(argument_spec=ARGUMENT_SPEC, **MODULE_OPTIONS)
    params = module.params
    if params['restore'] and params['mode'] != 'A':
        module.fail_json(msg='restore takes the place of the mode: leave mode out')
    if params['image'] and params['mode'] != 'C':
        module.fail_json(msg='image is the file of mode C')

    # failed is given: Ansible would take a status other than 0 (no product: 3) for a failure.
    result = dict(changed=False, failed=False, replug_required=False, found=False)
    try:
        argv = command(find_executable(module, params['executable']), params, module.check_mode)
        result['cmd'] = argv
        rc, stdout, stderr = run(module, argv)
        result.update(rc=rc, stderr=stderr)
        report = read_report(rc, stdout, stderr)
        result['report'] = report
        runs = runs_of(report, params['all'])
    except UpdaterError as error:
        result.update(error.result)
        module.fail_json(msg=error.msg, **result)

    result['found'] = any(isinstance(one.get('product'), dict) for one in runs)
    wrote = any(wrote_flash(one) for one in runs)
    if module.check_mode:
        if wrote or report.get('dryRun') is not True:
            # The flash must never be written in check mode; say so loudly if it was.
            result.update(changed=wrote, replug_required=wrote)
            module.fail_json(msg='the updater did not report a dry run in check mode%s'
                             % ('; it wrote to the flash' if wrote else ''), **result)
        result['changed'] = any(one.get('outcome') == 'would-update' for one in runs)
    else:
        result.update(changed=wrote, replug_required=wrote)

    if rc == STATUS_OK or (rc == STATUS_NO_PRODUCT and not params['device']):
        result['msg'] = described(runs, params['all'], [summary(one) for one in runs]) if runs \
            else 'no product'
        module.exit_json(**result)
    if rc == STATUS_NO_PRODUCT:
        failure = report.get('failure')
        module.fail_json(msg='no product at %s%s' % (params['device'], ': ' + reason(report) if failure else ''),
                         **result)
    failed = [one for one in runs if one.get('exitStatus') != STATUS_OK] or [report]
    module.fail_json(msg=described(failed, params['all'], [reason(one) for one in failed]), **result)


if __name__ == '__main__':
    main()
