# Mode C with an image file: a missing file is reported before anything is
# written, then the update from /rig/image.bin answered yes.
. /rig/lib.sh
rig_updater missing "y\n" C /tmp/no-such-image.bin
grep -q "FW update execute." /tmp/missing.out && fail "a missing image file was written"
rig_updater fromfile "y\n" C /rig/image.bin
[ "$(cat /tmp/fromfile.status)" = 0 ] || fail "exit $(cat /tmp/fromfile.status)"
for line in "Tavik FW (CURRENT):" " VER : 3.20.12.5" "FW update execute." "Success Firmware update!!" \
            "Success Restore CIS Info"; do
  rig_expect_line fromfile "$line"
done
rig_updater after "" B
rig_expect_line after " VER : 3.20.13.3"
echo "updated from the file"
