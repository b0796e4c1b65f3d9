# Batches, all in one boot: eleven products behind the kernel, each taking
# the realistic flash time. The flash and CIS block of each are saved, and
# the floor program records each one's update. Then interleaved rounds of
# three batch sizes (1, 4 and 11 products, the order reversed from round
# to round): for each size the products beyond it are taken off the SCSI
# bus (their sg nodes gone, so that --all finds just the first N), then
# the update (tk930s-updater --all --yes --json A, every product reset
# first, its report checked: N runs, each updated from the old version
# to the new one on a node of the batch) and the floor (the N recorded
# sequences replayed at once on their nodes, one thread each), the order
# of the two alternating; each run timed by the launcher from fork to exit.
. /rig/lib.sh
rounds=7
sizes="1 4 11" reversed="11 4 1"
products=11
updater=$(command -v tk930s-updater) floor=$(command -v tk930s-floor)

# The SCSI host of each product (its USB interface's), and its sg node.
i=0
while [ "$i" -lt "$products" ]; do
  sg=$(rig_sg_node "$i") || fail "device $i has no sg node"
  host=$(basename "$(readlink -f "/sys/class/scsi_generic/$(basename "$sg")/device/../..")")
  case $host in host[0-9]*) ;; *) fail "device $i: no SCSI host above $sg ($host)" ;; esac
  eval "sg$i=$sg host$i=$host shown$i=yes"
  i=$((i + 1))
done

# Products 0..N-1 on the bus, the others off it, all of those that change
# at once: those that go by their SCSI devices deleted, those that come
# back by a scan of their own hosts (a product's sg node may get another
# number).
show() {  # N
  i=0 changed=""
  while [ "$i" -lt "$products" ]; do
    eval "host=\$host$i shown=\$shown$i sg=\$sg$i"
    if [ "$i" -lt "$1" ] && [ "$shown" = no ]; then
      echo '- - -' >"/sys/class/scsi_host/$host/scan" &
      changed="$changed $i"
    elif [ "$i" -ge "$1" ] && [ "$shown" = yes ]; then
      echo 1 >"/sys/class/scsi_generic/$(basename "$sg")/device/delete" &
      changed="$changed $i"
    fi
    i=$((i + 1))
  done
  wait
  for i in $changed; do
    if [ "$i" -lt "$1" ]; then
      rig_wait 10 rig_sg_node "$i" >/dev/null || fail "device $i did not come back"
      eval "sg$i=$(rig_sg_node "$i") shown$i=yes"
    else
      ! rig_sg_node "$i" >/dev/null || fail "device $i is still on the bus"
      eval "shown$i=no"
    fi
  done
}

# Runs "COMMAND... {}" once per product 0..N-1 at once, {} the product's
# index; fails unless every one succeeded.
each() {  # N WHAT COMMAND...
  n=$1 what=$2; shift 2
  pids="" i=0
  while [ "$i" -lt "$n" ]; do
    eval "sg=\$sg$i"
    "$@" "$i" "$sg" >"/tmp/each$i.out" 2>&1 &
    pids="$pids $!"
    i=$((i + 1))
  done
  i=0
  for pid in $pids; do
    wait "$pid" || { cat "/tmp/each$i.out"; fail "$what failed on device $i"; }
    i=$((i + 1))
  done
}
save() { tk930s-floor save "/tmp/initial$1.bin" "$2"; }
record() { printf 'y\n' | tk930s-floor record "/tmp/update$1.seq" "$2"; }
reset() { tk930s-floor restore "/tmp/initial$1.bin" "$2"; }

each "$products" "saving the flash" save
each "$products" "recording the update" record
each "$products" "resetting the product" reset
tail -n 1 /tmp/each0.out

# The processors' busy time in the whole guest so far, in ticks of 10 ms
# (user, nice, system, interrupts): what every product's kernel threads and
# relay add to the programs' own time.
busy() { set -- $(head -1 /proc/stat); echo $(($2 + $3 + $4 + $7 + $8)); }

# Prints the run's milliseconds (wall and processor time, from the
# launcher) and the guest's busy milliseconds during it; fails unless the
# run did its work. Runs in the command substitutions below: what fails
# goes to the error stream, which the console keeps too.
timed() {  # update|floor N
  out=/tmp/run-$1-$2.out
  case $1 in
    update)
      each "$2" "resetting the product" reset >&2 || exit 1
      before=$(busy)
      ms=$(tk930s-launch /dev/null "$out" "$updater" --all --yes --json A) ||
        { cat "$out"; fail "the batch of $2 failed"; } >&2
      after=$(busy)
      report=$(grep '^{"version":1,' "$out") || { cat "$out"; fail "no report of the batch of $2"; } >&2
      [ "$(echo "$report" | grep -o '"outcome":"[a-z-]*"' | wc -l)" = "$2" ] ||
        { echo "$report"; fail "the batch of $2 did not make $2 runs"; } >&2
      [ "$(echo "$report" | grep -o '"outcome":"updated","exitStatus":0,' | wc -l)" = "$2" ] ||
        { echo "$report"; fail "not every run of the batch of $2 updated"; } >&2
      [ "$(echo "$report" | grep -o '"versionBefore":"3.20.12.5","versionAfter":"3.20.13.3"' | wc -l)" = "$2" ] ||
        { echo "$report"; fail "a run of the batch of $2 did not go from 3.20.12.5 to 3.20.13.3"; } >&2
      i=0
      while [ "$i" -lt "$2" ]; do
        eval "sg=\$sg$i"
        echo "$report" | grep -qF "\"sgNode\":\"$sg\"" || { echo "$report"; fail "no run on $sg"; } >&2
        i=$((i + 1))
      done
      ;;
    floor)
      args="" i=0
      while [ "$i" -lt "$2" ]; do
        eval "args=\"\$args /tmp/update$i.seq \$sg$i\""
        i=$((i + 1))
      done
      before=$(busy)
      ms=$(tk930s-launch /dev/null "$out" "$floor" batch $args) ||
        { cat "$out"; fail "the floor of $2 failed"; } >&2
      after=$(busy)
      ;;
  esac
  echo "$ms $(((after - before) * 10))"
}

# A warm-up of each size first (the first processes after boot pay for the
# translation of their code).
for n in $sizes; do
  show "$n"
  u=$(timed update "$n") || exit 1
  f=$(timed floor "$n") || exit 1
  echo "batch warm-up $n: update ${u%% *} ms, floor ${f%% *} ms"
done
r=1
while [ "$r" -le "$rounds" ]; do
  order=$sizes
  [ $((r % 2)) = 0 ] && order=$reversed
  for n in $order; do
    show "$n"
    if [ $(((r + n) % 2)) = 0 ]; then
      u=$(timed update "$n") || exit 1; f=$(timed floor "$n") || exit 1
    else
      f=$(timed floor "$n") || exit 1; u=$(timed update "$n") || exit 1
    fi
    set -- $u $f
    echo "batch round $r size $n: update $1 ms, floor $4 ms; processor time update $2 ms, floor $5 ms; guest busy update $3 ms, floor $6 ms"
  done
  r=$((r + 1))
done
