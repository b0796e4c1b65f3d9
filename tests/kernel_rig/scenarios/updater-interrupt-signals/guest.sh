# Signals other than the terminal's, sent in the middle of the chunk writes
# (SIGUSR1, SIGALRM and the real-time signal 40), wait as SIGINT does: the
# attempt runs to its end, bridge access is closed, the program says the
# interrupt was held back, asks nothing more and ends by that signal.
. /rig/lib.sh

interrupted_run() {  # NAME SIGNAL EXIT-STATUS
  name=$1 signal=$2 status=$3
  ( printf 'y\nn\n' | tk930s-updater A >"/tmp/$name.out" 2>"/tmp/$name.err"; echo $? >"/tmp/$name.status" ) &
  rig_wait 30 grep -qs "Firmware Writing..." "/tmp/$name.out" || fail "$name: the writes did not start"
  pid=$(pidof tk930s-updater) || fail "$name: no updater running"
  kill -"$signal" "$pid"
  echo "$name: signal $signal sent during the writes"
  rig_wait 120 test -s "/tmp/$name.status" || fail "$name: the interrupted run did not end"
  wait
  cat "/tmp/$name.out" "/tmp/$name.err"
  [ "$(cat "/tmp/$name.status")" = "$status" ] || fail "$name: exit $(cat "/tmp/$name.status"), expected $status"
  rig_expect_line "$name" "The interrupt was held back until the device was safe."
  rig_expect_line "$name" "Fail Firmware update!!"
  grep -q "Yes or no? \[y/n\] n" "/tmp/$name.err" && fail "$name: the retry question was asked after the interrupt"
  return 0
}

interrupted_run usr1 USR1 138
interrupted_run alrm ALRM 142
interrupted_run rt40 40 168
echo "held back, then ended by SIGUSR1, SIGALRM and signal 40"
