#!/usr/bin/python
# -*- coding: utf-8 -*-
# The info module: lists the TK930S products on the host with tk930s-updater --list.
# Copyright: 2026 TK930S updater maintainers
# SPDX-License-Identifier: Apache-2.0

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: info
short_description: List the TK930S USB optical drives of a host
version_added: 1.0.0
description:
  - Runs C(tk930s-updater --list --json) on the managed host and returns every product it finds,
    with its place (sg node, or drive letter on Windows), its USB identity and its INQUIRY fields.
  - The listing sends the products no vendor command and changes nothing; it runs in check mode
    as well. A host without a product returns an empty I(products).
  - The listing does not read the firmware version; M(tk930s.firmware.update) in mode C(B) (or in
    check mode) does.
author:
  - TK930S updater maintainers (!UNKNOWN)
requirements:
  - C(tk930s-updater) 1.0.0 or later on the managed host.
options:
  executable:
    description:
      - The updater to run, a name looked up on the host's PATH or a path.
    type: path
    default: tk930s-updater
seealso:
  - module: tk930s.firmware.update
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
- name: List the products
  tk930s.firmware.info:
  register: drives

- name: Report each product's sg node
  ansible.builtin.debug:
    msg: "{{ drives.products | map(attribute='location.sgNode') | list }}"

- name: Update only the hosts that have a product
  tk930s.firmware.update:
  when: drives.products | length > 0
'''

RETURN = r'''
products:
  description: Every product found, in the updater's order; empty when there is none.
  returned: success
  type: list
  elements: dict
  contains:
    location:
      description:
        - Where the product is. On Linux C(sgNode), C(srNode) (null when the kernel has no sr
          node for it) and C(usbDevice) (its sysfs path); on Windows C(drive).
      type: dict
      returned: always
    usb:
      description: C(vendorId), C(productId) and C(revision) (bcdDevice), four upper-case hex digits each.
      type: dict
      returned: always
    inquiry:
      description: The INQUIRY fields C(vendor), C(product), C(revision) and C(vendorSpecific).
      type: dict
      returned: always
  sample:
    - location: {sgNode: /dev/sg1, srNode: /dev/sr0, usbDevice: /sys/devices/pci0000:00/0000:00:14.0/usb2/2-1}
      usb: {vendorId: 3A7C, productId: 01D6, revision: '0100'}
      inquiry: {vendor: Tavik, product: TK930S, revision: '1.00', vendorSpecific: ''}
program:
  description: The updater's name, its version and the version of the firmware built into it.
  returned: when the updater gives it
  type: dict
  sample: {name: tk930s-updater, version: 1.0.0, firmwareVersion: 3.20.13.3, testImage: false}
rc:
  description: The updater's exit status (0 with products, 3 without).
  returned: when the updater ran
  type: int
  sample: 0
msg:
  description: How many products were found, in words; when the task fails, why.
  returned: always
  type: str
  sample: 1 product
cmd:
  description: The command line that was run.
  returned: when the updater was found
  type: list
  elements: str
  sample: [/usr/bin/tk930s-updater, --list, --json]
stderr:
  description: What the updater wrote to standard error.
  returned: when the updater ran
  type: str
stdout:
  description: What the updater wrote to standard output, when that was not a listing.
  returned: when the updater printed something that is not a JSON object or holds no list of products
  type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tk930s.firmware.plugins.module_utils.updater import (
    STATUS_NO_PRODUCT, STATUS_OK, UpdaterError, find_executable, first_line, read_report, run)

ARGUMENT_SPEC = dict(
    executable=dict(type='path', default='tk930s-updater'),
)

MODULE_OPTIONS = dict(
    supports_check_mode=True,
)


def main():
    module = AnsibleModule(argument_spec=ARGUMENT_SPEC, **MODULE_OPTIONS)
    # failed is given: Ansible would take a status other than 0 (no product: 3) for a failure.
    result = dict(changed=False, failed=False)
    try:
        argv = [find_executable(module, module.params['executable']), '--list', '--json']
        result['cmd'] = argv
        rc, stdout, stderr = run(module, argv)
        result.update(rc=rc, stderr=stderr)
        listing = read_report(rc, stdout, stderr)
        if rc not in (STATUS_OK, STATUS_NO_PRODUCT):
            raise UpdaterError('the listing failed (status %d): %s'
                               % (rc, first_line(stderr) or 'the updater printed no reason'))
        products = listing.get('products')
        if not isinstance(products, list) or not all(isinstance(one, dict) for one in products):
            raise UpdaterError('the listing holds no list of products', stdout=stdout)
    except UpdaterError as error:
        result.update(error.result)
        module.fail_json(msg=error.msg, **result)

    if 'program' in listing:
        result['program'] = listing['program']
    count = len(products)
    module.exit_json(products=products, msg='%d product%s' % (count, '' if count == 1 else 's'),
                     **result)


if __name__ == '__main__':
    main()
