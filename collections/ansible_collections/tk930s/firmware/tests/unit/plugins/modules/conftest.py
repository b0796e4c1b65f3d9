# -*- coding: utf-8 -*-
# Makes the harness's run_module fixture available to the module tests.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible_collections.tk930s.firmware.tests.unit.plugins.modules.harness import run_module  # noqa: F401 pylint: disable=unused-import
