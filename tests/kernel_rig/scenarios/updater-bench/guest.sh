# Timings, all in one boot. The product's flash and CIS block are saved
# first; the floor program records the update's commands and console
# writes from one run of the procedure. Then a warm-up run of the update
# (tk930s-updater A), of the bare floor (the recorded commands through raw
# SG_IO) and of the fair floor (the node found through sysfs as a minimal
# program finds it, the commands with the console writes in their places),
# the fair floor's output checked against the update's, and interleaved
# rounds of the three, the order rotating and the product reset before
# every run, each run timed by the launcher from fork to exit. Then, per command
# kind, rounds of the floor's paired loop: each command once along the
# program's own command path and once through raw SG_IO, in turn on the
# same node. Last, as an aside,
# interleaved rounds of the same loops in separate processes: the probe
# (tk930s-sg-roundtrip) and the floor's raw loop.
. /rig/lib.sh
sg=$(rig_sg_node 0) || fail "no sg node"
rounds=100
pair_rounds=15 pair_count=100
loop_rounds=3 loop_count=50
updater=$(command -v tk930s-updater) floor=$(command -v tk930s-floor)
printf 'y\n' >/tmp/yes

tk930s-floor save /tmp/initial.bin "$sg" || fail "cannot save the product's flash"
printf 'y\n' | tk930s-floor record /tmp/update.seq "$sg" >/tmp/record.out 2>&1 ||
  { cat /tmp/record.out; fail "the floor could not record the update"; }
tail -n 1 /tmp/record.out

# Runs in the command substitutions below: what fails goes to the error
# stream, which the console keeps too.
reset() { tk930s-floor restore /tmp/initial.bin "$sg" >&2 || fail "cannot reset the product" >&2; }
# Prints the run's milliseconds, wall and processor time; fails unless the
# run did its work.
timed() {  # update|floor|fair
  reset || exit 1
  out=/tmp/run-$1.out
  case $1 in
    update)
      ms=$(tk930s-launch /tmp/yes "$out" "$updater" A) || { cat "$out"; fail "mode A failed"; } >&2
      grep -qx "Success Firmware update!!" "$out" || { cat "$out"; fail "the update did not succeed"; } >&2 ;;
    floor)
      ms=$(tk930s-launch /dev/null "$out" "$floor" replay /tmp/update.seq "$sg") ||
        { cat "$out"; fail "the floor failed"; } >&2 ;;
    fair)
      ms=$(tk930s-launch /dev/null "$out" "$floor" fair /tmp/update.seq) ||
        { cat "$out"; fail "the fair floor failed"; } >&2 ;;
  esac
  echo "$ms"
}

u=$(timed update) || exit 1
f=$(timed floor) || exit 1
g=$(timed fair) || exit 1
echo "bench warm-up: update ${u%% *} ms, floor ${f%% *} ms, fair floor ${g%% *} ms"
# The fair floor writes what the update writes, byte for byte.
cmp /tmp/run-update.out /tmp/run-fair.out || fail "the fair floor's output differs from the update's"
i=1
while [ "$i" -le "$rounds" ]; do
  case $((i % 3)) in
    1) u=$(timed update) || exit 1; f=$(timed floor) || exit 1; g=$(timed fair) || exit 1 ;;
    2) f=$(timed floor) || exit 1; g=$(timed fair) || exit 1; u=$(timed update) || exit 1 ;;
    0) g=$(timed fair) || exit 1; u=$(timed update) || exit 1; f=$(timed floor) || exit 1 ;;
  esac
  set -- $u $f $g
  echo "bench round $i: update $1 ms, floor $3 ms, fair floor $5 ms; processor time update $2 ms, floor $4 ms, fair floor $6 ms"
  i=$((i + 1))
done

i=1
while [ "$i" -le "$pair_rounds" ]; do
  for kind in flash-read-4k flash-write-4k register-read; do
    tk930s-floor pair "$kind" "$pair_count" "$sg" >/tmp/pair || { cat /tmp/pair; fail "the paired loop failed"; }
    sed 's/^/bench '"$i"' /' /tmp/pair
  done
  i=$((i + 1))
done

probe() {
  tk930s-sg-roundtrip "$sg" "$loop_count" >/tmp/probe || { cat /tmp/probe; fail "the probe failed"; }
  sed 's/^/bench loop '"$1"' /' /tmp/probe
}
raw() {
  for kind in flash-read-4k flash-write-4k register-read; do
    tk930s-floor loop "$kind" "$loop_count" "$sg" >/tmp/loop || { cat /tmp/loop; fail "the floor loop failed"; }
    sed 's/^/bench loop '"$1"' /' /tmp/loop
  done
}
i=1
while [ "$i" -le "$loop_rounds" ]; do
  if [ $((i % 2)) = 1 ]; then probe "$i"; raw "$i"; else raw "$i"; probe "$i"; fi
  i=$((i + 1))
done
