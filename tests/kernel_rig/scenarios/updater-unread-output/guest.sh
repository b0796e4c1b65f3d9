# Output nobody reads does not stop the update: the program's standard
# output is cut short by head or sed in mode A and mode C runs, and each run
# still writes, reads back and compares the flash, restores the CIS block,
# closes bridge access and exits 0, as it does with its output read. A run
# read to the end then finds the built-in image applied; host-after.sh
# checks the saved flash, CIS block and registers and every run's commands.
. /rig/lib.sh
# The dialogs in Japanese, as a Japanese locale asks for them.
export LANG=ja_JP.UTF-8

# An image of the same version that differs from the built-in one after its
# stamp, so that the run after it has something to write.
cp /rig/image.bin /tmp/other.bin
for value in '\125' '\252'; do
  printf "$value" | dd of=/tmp/other.bin bs=1 seek=20000 conv=notrunc 2>/dev/null
  cmp -s /rig/image.bin /tmp/other.bin || break
done
cmp -s /rig/image.bin /tmp/other.bin && fail "the other image is the built-in one"

# Runs the updater with its output into a reader that leaves early; its exit
# status goes to /tmp/NAME.status, its dialogs to /tmp/NAME.err.
cut_run() {  # NAME READER ARGS...
  name=$1 reader=$2; shift 2
  ( printf 'y\n' | tk930s-updater "$@" 2>"/tmp/$name.err"; echo $? >"/tmp/$name.status" ) |
    sh -c "$reader" >"/tmp/$name.out"
  echo "--- tk930s-updater $* | $reader (exit $(cat "/tmp/$name.status"))"
  cat "/tmp/$name.out"
  echo
  cat "/tmp/$name.err"
  [ "$(cat "/tmp/$name.status")" = 0 ] || fail "$name: exit $(cat "/tmp/$name.status"), expected 0 as with the output read"
  grep -qxF "ファームウェアの更新が完了しました。" "/tmp/$name.err" || fail "$name: no completion notice"
  grep -qxF "再度接続してください。" "/tmp/$name.err" || fail "$name: no notice to reconnect"
}

# Cut after the first chunk write, before the writes (mode C) and in the
# banner: 3.20.12.5 -> built-in -> the other image -> built-in.
cut_run cut133 "head -c 133" A
printf 'Tavik TK930 Firmware Update Utility Ver03.20.13.03\n\nFirmware Version (CURRENT):3.20.12.5\nFW update execute.\nFirmware Writing...\nP:57\rP:63\r' |
  head -c 133 | cmp -s - /tmp/cut133.out || fail "cut133: not the first 133 bytes of an update"
cut_run cutsed "sed '/Firmware Writing/q'" C /tmp/other.bin
cut_run cut10 "head -c 10" A
[ "$(cat /tmp/cut10.out)" = "Tavik TK93" ] || fail "cut10: not the first 10 bytes"

rig_updater again "" A
rig_expect_line again "The latest firmware has already been applied."
echo "three updates with their output cut short ended as if read; the built-in image is applied"
