# The device unplugged (detached from vhci-hcd) and plugged in again on the
# same stream is found again, at its new sg node.
. /rig/lib.sh
sg=$(rig_sg_node 0) || fail "no sg node"
old=$(readlink -f "/sys/class/scsi_generic/${sg#/dev/}/device")
olddev=$(cat "$(rig_usb_device 0)/devnum")
echo "before: $sg at $old, USB device number $olddev"
echo 0 >/sys/devices/platform/vhci_hcd.0/detach || fail "cannot detach port 0"
gone() { ! rig_usb_device 0 >/dev/null && [ ! -e "/sys/class/scsi_generic/${sg#/dev/}" ]; }
rig_wait 10 gone || fail "the device is still there after the detach"
echo "unplugged"
kill -USR1 "$(cat /run/usbip0.pid)" || fail "no relay to plug the device in again"
rig_wait 15 rig_sg_node 0 >/dev/null || fail "the device was not found again"
sg=$(rig_sg_node 0)
new=$(readlink -f "/sys/class/scsi_generic/${sg#/dev/}/device")
newdev=$(cat "$(rig_usb_device 0)/devnum")
echo "after: $sg at $new, USB device number $newdev"
# A new enumeration gives the device a new number; the sg and SCSI host
# numbers freed by the unplug may well be taken again.
[ "$newdev" != "$olddev" ] || fail "the USB device was not enumerated again"
sg_inq "$sg" >/tmp/inq 2>&1 || { cat /tmp/inq; fail "sg_inq on the new node failed"; }
grep -q "Product identification: TK930S" /tmp/inq || fail "the new node is not the product"
