# Signals during the CIS restore, once the flash has verified. Each run
# reads its CIS block twice for the backup, then fails three read-backs
# before the fourth (machine.json).
# - SIGHUP to a run in the foreground waits: the block is restored, bridge
#   access is closed, the held line is printed and the program ends by
#   SIGHUP (129), asking nothing more.
# - A signal the updater was started with ignored is never held: SIGHUP
#   under `trap '' HUP` and SIGINT to a shell script's background job
#   (which has SIGINT ignored) leave an unattended run to finish with its
#   JSON object and status 0.
. /rig/lib.sh

# Once FILE shows the flash verified, sends SIGNAL to the updater; with
# MASK, first checks that the updater ignores it (SigIgn of
# /proc/PID/status holds MASK). Notes in /tmp/NAME.sent "during" when the
# CIS restore had not ended yet, or what went wrong.
signal_at_restore() {  # NAME SIGNAL FILE [MASK]
  if ! rig_wait 120 grep -qs "Success Firmware update!!" "$3"; then
    echo "the flash did not verify" >"/tmp/$1.sent"; return
  fi
  pid=$(pidof tk930s-updater) || { echo "no updater running" >"/tmp/$1.sent"; return; }
  if [ -n "${4:-}" ]; then
    ignored=$(awk '$1 == "SigIgn:" { print $2 }' "/proc/$pid/status")
    if [ $(( 0x$ignored & $4 )) = 0 ]; then
      echo "the updater does not ignore SIG$2 (SigIgn $ignored)" >"/tmp/$1.sent"; return
    fi
  fi
  kill -"$2" "$pid"
  if grep -qs "Success Restore CIS Info" "$3"; then
    echo "after the CIS restore" >"/tmp/$1.sent"
  else
    echo during >"/tmp/$1.sent"
  fi
}

sent_during() {  # NAME SIGNAL
  [ "$(cat "/tmp/$1.sent")" = during ] || fail "$1: SIG$2: $(cat "/tmp/$1.sent")"
  echo "$1: SIG$2 sent during the CIS restore"
}

# Waits for an unattended run that SIGNAL was sent to, and checks that it
# went on: its report in one line, the update's outcome, status 0.
expect_report() {  # NAME SIGNAL JOB
  wait "$3"
  status=$?
  cat "/tmp/$1.out" "/tmp/$1.err"
  sent_during "$1" "$2"
  [ "$status" = 0 ] || fail "$1: exit $status, expected 0"
  [ "$(wc -l <"/tmp/$1.out")" = 1 ] || fail "$1: standard output is not one line"
  for field in '"outcome":"updated"' '"exitStatus":0' '"cisRestored":true' '"cisPasses":4'; do
    grep -qF "$field" "/tmp/$1.out" || fail "$1: the report has no $field"
  done
  grep -qxF "Success Restore CIS Info" "/tmp/$1.err" || fail "$1: the CIS block was not restored"
  grep -qF "The interrupt was held back" "/tmp/$1.err" && fail "$1: an ignored signal was held"
  return 0
}

( signal_at_restore held HUP /tmp/held.out ) &
printf 'y\n' | tk930s-updater A >/tmp/held.out 2>/tmp/held.err
echo $? >/tmp/held.status
wait
cat /tmp/held.out /tmp/held.err
sent_during held HUP
[ "$(cat /tmp/held.status)" = 129 ] || fail "held: exit $(cat /tmp/held.status), expected 129 (SIGHUP)"
[ "$(tail -n 3 /tmp/held.out)" = "Success Firmware update!!
Success Restore CIS Info
The interrupt was held back until the device was safe." ] || fail "held: the run did not end with the restore and the held line"
[ "$(tail -n 1 /tmp/held.err)" = "Yes or no? [y/n] y" ] || fail "held: a dialog came after the interrupt"
echo "held: the CIS block restored, then ended by SIGHUP"

( trap '' HUP; exec tk930s-updater --yes --json C /rig/image.bin ) >/tmp/nohup.out 2>/tmp/nohup.err &
job=$!
signal_at_restore nohup HUP /tmp/nohup.err 1
expect_report nohup HUP "$job"
echo "nohup: SIGHUP ignored at the start stayed ignored; the report and status 0"

tk930s-updater --yes --json C /rig/image.bin >/tmp/background.out 2>/tmp/background.err &
job=$!
signal_at_restore background INT /tmp/background.err 2
expect_report background INT "$job"
echo "background job: SIGINT ignored at the start stayed ignored; the report and status 0"
