# Each standard stream closed (<&-, 2>&-, >&-, and >&- 2>&- together): the
# program opens it on /dev/null before the product's node, so the node is on
# a descriptor above 2 and no console line or dialog text is written into
# it. Each run is stopped while its descriptors are looked at in /proc: at
# its first write into a pipe that is full, or at its question. The runs
# that update end as they do with every stream open; host-after.sh checks
# that the device saw only the runs' own commands.
. /rig/lib.sh
# The dialogs in Japanese, as a Japanese locale asks for them.
export LANG=ja_JP.UTF-8
sg=$(rig_sg_node 0) || fail "no sg node"

# Looks at the running updater's descriptors once it has the node open.
check_descriptors() {  # NAME CLOSED-DESCRIPTOR...
  name=$1; shift
  rig_wait 30 pidof tk930s-updater >/dev/null || fail "$name: the updater is not running"
  pid=$(pidof tk930s-updater)
  node_fd=""
  rig_wait 30 sh -c "for f in /proc/$pid/fd/*; do [ \"\$(readlink \$f)\" = $sg ] && exit 0; done; exit 1" ||
    fail "$name: $sg was not opened"
  for f in /proc/"$pid"/fd/*; do [ "$(readlink "$f")" = "$sg" ] && node_fd=${f##*/}; done
  echo "$name: 0 -> $(readlink /proc/$pid/fd/0), 1 -> $(readlink /proc/$pid/fd/1), 2 -> $(readlink /proc/$pid/fd/2); $sg on $node_fd"
  [ "$node_fd" -gt 2 ] || fail "$name: the node is on descriptor $node_fd"
  for fd in "$@"; do
    [ "$(readlink /proc/$pid/fd/$fd)" = /dev/null ] || fail "$name: descriptor $fd is not /dev/null"
  done
}

# The reader of a pipe that a group fills with 64 KiB first: it waits for
# /tmp/go, then keeps what follows the filler.
reader() {  # FILE
  rig_wait 60 test -e /tmp/go
  tail -c +65537 >"$1"
}

# Standard input closed: mode B, stopped at its first line on standard output.
rm -f /tmp/go
{ head -c 65536 /dev/zero; tk930s-updater B <&- 2>/tmp/in.err; echo $? >/tmp/in.status; } | reader /tmp/in.out &
check_descriptors "<&-" 0
touch /tmp/go
wait
cat /tmp/in.out /tmp/in.err
[ "$(cat /tmp/in.status)" = 0 ] || fail "<&-: exit $(cat /tmp/in.status)"
rig_expect_line in " VER : 3.20.12.5"

# Standard error closed: mode B, stopped the same way.
rm -f /tmp/go
{ head -c 65536 /dev/zero; tk930s-updater B 2>&-; echo $? >/tmp/noerr.status; } | reader /tmp/noerr.out &
check_descriptors "2>&-" 2
touch /tmp/go
wait
[ "$(cat /tmp/noerr.status)" = 0 ] || fail "2>&-: exit $(cat /tmp/noerr.status)"
rig_expect_line noerr " VER : 3.20.12.5"

# Standard output closed: mode A answered yes, stopped at its first dialog
# on standard error; it updates the product.
rm -f /tmp/go
{ head -c 65536 /dev/zero >&2; printf 'y\n' | tk930s-updater A >&-; echo $? >/tmp/noout.status; } 2>&1 >/dev/null |
  reader /tmp/noout.err &
check_descriptors ">&-" 1
touch /tmp/go
wait
cat /tmp/noout.err
[ "$(cat /tmp/noout.status)" = 0 ] || fail ">&-: exit $(cat /tmp/noout.status)"
grep -qxF "ファームウェアの更新が完了しました。" /tmp/noout.err || fail ">&-: no completion notice"

# Standard output and error closed: mode C, stopped at its question (its
# input a FIFO held open), then answered yes.
mkfifo /tmp/answer
tk930s-updater C /rig/image.bin >&- 2>&- </tmp/answer &
exec 3>/tmp/answer
check_descriptors ">&- 2>&-" 1 2
echo y >&3
exec 3>&-
wait $! || fail ">&- 2>&-: exit $?"

rig_updater after "" B
rig_expect_line after " VER : 3.20.13.3"
rig_updater again "" A
rig_expect_line again "The latest firmware has already been applied."
echo "each closed stream was /dev/null, the node above 2; the updates ended as with every stream open"
