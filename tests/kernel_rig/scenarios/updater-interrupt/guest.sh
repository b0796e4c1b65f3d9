# Ctrl+C (SIGINT) in the middle of the chunk writes waits: the attempt ends,
# bridge access is closed, the program says the interrupt was held back and
# then ends by SIGINT. The next mode-A run repairs the product. The updater
# runs in the foreground and the signal comes from a background job: a
# shell script's background job has SIGINT ignored, and an updater started
# so is not ended by it (updater-interrupt-cis).
. /rig/lib.sh
( rig_wait 30 grep -qs "Firmware Writing..." /tmp/int.out || { echo "the writes did not start" >/tmp/int.sent; exit 1; }
  kill -INT "$(pidof tk930s-updater)" && echo sent >/tmp/int.sent ) &
printf 'y\nn\n' | tk930s-updater A >/tmp/int.out 2>/tmp/int.err
echo $? >/tmp/int.status
wait
cat /tmp/int.out /tmp/int.err
[ "$(cat /tmp/int.sent)" = sent ] || fail "SIGINT not sent: $(cat /tmp/int.sent)"
echo "SIGINT sent during the writes"
[ "$(cat /tmp/int.status)" = 130 ] || fail "exit $(cat /tmp/int.status), expected 130 (SIGINT)"
rig_expect_line int "The interrupt was held back until the device was safe."
rig_expect_line int "Fail Firmware update!!"
grep -q "Yes or no? \[y/n\] n" /tmp/int.err && fail "the retry question was asked after the interrupt"
rig_updater repaired "y\n" A
rig_expect_line repaired "Success Firmware update!!"
echo "held back, ended by SIGINT, repaired by the next run"
