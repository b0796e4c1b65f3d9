# The kernel enumerates the product: a USB device with the product's ids,
# strings and release, one CD-ROM logical unit, and an sr and an sg node
# whose sysfs paths lead up to that device.
. /rig/lib.sh
usb=$(rig_usb_device 0) || fail "no USB device 3a7c:01d6 under /sys/bus/usb/devices"
echo "usb device: $usb"
for check in "idVendor 3a7c" "idProduct 01d6" "bcdDevice 0100" "manufacturer Tavik" \
             "product TK930S" "serial 0123456789" "speed 480" "bDeviceClass 00" \
             "bNumConfigurations 1" "bConfigurationValue 1"; do
  set -- $check
  [ -r "$usb/$1" ] || fail "$usb/$1 missing"
  value=$(cat "$usb/$1")
  case $value in "$2"*) ;; *) fail "$1 is '$value', expected '$2'" ;; esac
done
iface=$usb/$(basename "$usb"):1.0
[ "$(cat "$iface/bInterfaceClass") $(cat "$iface/bInterfaceSubClass") $(cat "$iface/bInterfaceProtocol")" = "08 06 50" ] ||
  fail "interface is not bulk-only mass storage"
[ "$(basename "$(readlink -f "$iface/driver")")" = usb-storage ] || fail "usb-storage did not bind"

sg=$(rig_sg_node 0 sg) || fail "no sg node below $usb"
sr=$(rig_sg_node 0 sr) || fail "no sr node below $usb"
echo "sg node: $sg, sr node: $sr"
[ -c "$sg" ] || fail "$sg is not a character device"
[ -b "$sr" ] || fail "$sr is not a block device"
scsi=$(readlink -f "/sys/class/scsi_generic/$(basename "$sg")/device")
[ "$(cat "$scsi/type")" = 5 ] || fail "SCSI device type is $(cat "$scsi/type"), expected 5"
[ "$(cat "$scsi/vendor")" = "Tavik   " ] || fail "vendor '$(cat "$scsi/vendor")'"
[ "$(cat "$scsi/model")" = "TK930S          " ] || fail "model '$(cat "$scsi/model")'"
[ "$(cat "$scsi/rev")" = "1.00" ] || fail "rev '$(cat "$scsi/rev")'"
# One logical unit only: no other SCSI device on this host.
host=$(echo "$scsi" | sed -n 's,.*/\(host[0-9]*\)/.*,\1,p')
count=$(ls -d /sys/bus/scsi/devices/"${host#host}":* | wc -l)
[ "$count" = 1 ] || fail "$count logical units on $host"
echo "enumerated: $usb $scsi"
