# The package's udev rule (packaging/70-tk930s.rules) on real sg nodes,
# with Debian's stock default rules beside it, as udevadm test applies
# them: the product's node (SCSI type 5, a CD-ROM) goes to the group
# plugdev, read-write; a disk behind a bridge with the same USB ids keeps
# what the stock rules give it (the group disk), so plugdev gets no raw
# access to that disk.
. /rig/lib.sh
gid() { awk -F: -v name="$1" '$1 == name { print $3 }' /etc/group; }
for i in 0 1; do
  sg=$(rig_sg_node "$i") || fail "device $i has no sg node"
  entry=/sys/class/scsi_generic/$(basename "$sg")
  type=$(cat "$entry/device/type")
  udevadm test --action=add "$entry" >"/tmp/udev$i.out" 2>&1 ||
    { cat "/tmp/udev$i.out"; fail "udevadm test on $sg failed"; }
  set -- $(stat -c '%g %a' "$sg")
  echo "device $i: $sg, SCSI type $type, group $1, mode $2"
  case $type in
    5) [ "$1 $2" = "$(gid plugdev) 660" ] || fail "the product's node is group $1, mode $2: not plugdev, 660" ;;
    0) [ "$1" = "$(gid disk)" ] || fail "the disk's node is group $1, not disk" ;;
    *) fail "device $i has SCSI type $type" ;;
  esac
done
echo "the product's node to plugdev; the disk with the same ids left to the stock rules"
