# -*- coding: utf-8 -*-
# Running tk930s-updater on the managed host and reading the one JSON object it prints.
# Copyright: 2026 TK930S updater maintainers
# SPDX-License-Identifier: Apache-2.0

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import re
import signal

# The report format this collection reads; a later one changes or drops a field.
REPORT_VERSION = 1

# Exit statuses of the updater whenever an option is given.
STATUS_OK = 0
STATUS_COMMAND_LINE = 2
STATUS_NO_PRODUCT = 3

# What an outcome means, for runs whose report gives no failure reason.
OUTCOME_TEXTS = {
    'updated': 'updated',
    'already-current': 'already current',
    'reported': 'reported',
    'would-update': 'would be updated',
    'no-product': 'no product',
    'product-unusable': 'the product was found but cannot be used; nothing was written to it',
    'image-rejected': 'the image or backup file was rejected; nothing was written',
    'cancelled': 'the update was cancelled; nothing was written',
    'update-failed': 'the update failed: the flash did not verify',
    'cis-not-restored': 'the flash was updated but the CIS block was not restored',
    'backup-not-saved': 'the backup could not be saved; nothing was written',
}

# A Windows drive letter (E:, E:\), which the Windows and emulated programs take with --drive.
DRIVE_LETTER = re.compile(r'^[A-Za-z]:\\?$')


class UpdaterError(Exception):
    """A run whose result cannot be read; carries what the task returns beside msg."""

    def __init__(self, msg, **result):
        super(UpdaterError, self).__init__(msg)
        self.msg = msg
        self.result = result


def find_executable(module, executable):
    """The updater's path: a path as given, or a bare name looked up on PATH."""
    if '/' in executable:
        if os.path.isfile(executable) and os.access(executable, os.X_OK):
            return executable
        raise UpdaterError("the updater '%s' is not an executable file" % executable)
    path = module.get_bin_path(executable, required=False)
    if path is None:
        raise UpdaterError("the updater '%s' was not found on PATH; give its path in executable" % executable)
    return path


def device_options(device):
    """--drive for a drive letter (the Windows and emulated programs), else --device."""
    if DRIVE_LETTER.match(device):
        return ['--drive', device]
    return ['--device', device]


def run(module, argv):
    """Runs the updater without a shell and without expanding anything in argv."""
    return module.run_command(argv, expand_user_and_vars=False, errors='surrogate_then_replace')


def first_line(text):
    for line in text.splitlines():
        if line.strip():
            return line.strip()
    return ''


def signal_name(rc):
    try:
        return signal.Signals(-rc).name
    except ValueError:
        return 'signal %d' % -rc


def read_report(rc, stdout, stderr):
    """The JSON object of a run that ended with status rc; UpdaterError when there is none.

    A run ended by a signal, one refused at its command line (status 2) and any
    stdout that is not one JSON object of version 1 whose exitStatus is rc raise.
    """
    if rc < 0:
        raise UpdaterError(
            'the updater was ended by %s before it printed its report; an interrupt held back during '
            'the writes ends it only once the flash is written and verified: run mode B to see the '
            'firmware it holds now' % signal_name(rc))
    if rc == STATUS_COMMAND_LINE and not stdout.strip():
        raise UpdaterError('the updater refused the run (status 2): %s'
                           % (first_line(stderr) or 'it printed no reason'))
    text = stdout.strip()
    if not text:
        raise UpdaterError('the updater (status %d) printed no report: %s'
                           % (rc, first_line(stderr) or 'nothing on standard error either'))
    try:
        report = json.loads(text)
    except ValueError:
        raise UpdaterError('the updater (status %d) printed something that is not a JSON report' % rc,
                           stdout=stdout)
    if not isinstance(report, dict):
        raise UpdaterError('the updater (status %d) printed JSON that is not an object' % rc,
                           stdout=stdout)
    version = report.get('version')
    if not is_int(version) or version != REPORT_VERSION:
        raise UpdaterError('the updater printed a report of version %s; this collection reads version %d'
                           % (json.dumps(version), REPORT_VERSION), report=report)
    status = report.get('exitStatus')
    if not is_int(status) or status != rc:
        raise UpdaterError('the report gives exit status %s but the updater ended with %d'
                           % (json.dumps(status), rc), report=report)
    return report


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def location_text(location):
    """A product's place in words: its drive letter or its sg node, else its USB device."""
    if not isinstance(location, dict):
        return None
    for key in ('drive', 'sgNode', 'usbDevice'):
        if isinstance(location.get(key), str) and location[key]:
            return location[key]
    return None
