#!/usr/bin/env bash
# Boots the distribution's own kernel under QEMU with the emulated product on
# a virtual USB port and runs the rig's scenarios, one boot each, through the
# kernel's vhci-hcd, usb-storage, SCSI, sr and sg drivers. Prints one summary
# line; exits non-zero when a scenario fails.
#
#   scripts/kernel-rig.sh [SCENARIO...]     (default: every scenario)
#
# The USB/IP stream of each device runs over a virtio-serial port of the
# guest to the local socket of a tk930s-usb-device process: the guest has no
# network at all. KERNEL_RIG_EXTRA may name more programs (with the shared
# libraries they need) to put into the guest's /usr/bin. Downloads and the
# built initramfs stay in build/kernel-rig/.
#
# A boot whose guest never prints its /init line within init_limit seconds
# (a machine too loaded to boot in time) is booted once more, and the
# summary says so; a scenario that ran and failed is never run again.
# KERNEL_RIG_FIRST_INIT_LIMIT=SECONDS sets the first boot's limit alone
# (a tiny one shows the retry). JOBS=N limits the builds to N parallel jobs
# (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/jobs.sh
source scripts/lib/jobs.sh
# shellcheck source=scripts/lib/rig-conf.sh
source scripts/lib/rig-conf.sh
root=$PWD
cache=$root/build/kernel-rig
scenarios_dir=$root/tests/kernel_rig/scenarios
guest_dir=$root/tests/kernel_rig/guest
# Time for the guest to boot and plug in its devices, on top of a
# scenario's own limit.
boot_limit=60
# Time for the guest to print its /init line.
init_limit=60
first_init_limit=${KERNEL_RIG_FIRST_INIT_LIMIT:-$init_limit}
host_cpus=$(nproc)
[[ $first_init_limit =~ ^[1-9][0-9]*$ ]] ||
  { echo "kernel rig: KERNEL_RIG_FIRST_INIT_LIMIT must be a whole number of seconds" >&2; exit 2; }

started_pids=()
cleanup() {
  for pid in "${started_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

note() { echo "kernel rig: $*"; }

scripts/install-deps.sh rig
cmake --preset host >/dev/null
# The emulated program too (the benchmark's host side replays the update on
# the emulated machine), and the host build of the real one.
cmake --build --preset host -j "$jobs" --target tk930s-usb-device tk930s-updater-emulated tk930s-updater >/dev/null
device_program=$root/build/host/bin/tk930s-usb-device
# The Linux program for a real product, linked statically for the guest.
# It carries the generated test image, allowed here because the rig's
# products are emulated; the benchmark's probe, floor and launcher come
# with it.
updater_build=$root/build/rig-updater
cmake -S "$root" -B "$updater_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTK930S_BUILD_TESTS=OFF \
  -DTK930S_STATIC_LINUX_PROGRAM=ON -DTK930S_ALLOW_TEST_IMAGE=ON >/dev/null
cmake --build "$updater_build" -j "$jobs" --target tk930s-updater tk930s-sg-roundtrip tk930s-floor tk930s-launch >/dev/null

# The kernel: the package that the release's linux-image-amd64 currently
# depends on, fetched once into the cache (install-deps.sh has refreshed the
# package lists when they did not know linux-image-amd64).
package=$(apt-cache depends linux-image-amd64 2>/dev/null |
  awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }')
[[ -n $package ]] || { note "cannot resolve linux-image-amd64 to a kernel package"; exit 1; }
version=$(apt-cache show --no-all-versions "$package" | awk '$1 == "Version:" { print $2; exit }')
kernel_dir=$cache/kernel/$package-$version
t0=$SECONDS
if [[ ! -f $kernel_dir/vmlinux ]]; then
  rm -rf "$cache/kernel"
  mkdir -p "$kernel_dir"
  (cd "$kernel_dir" && apt-get download -q -o APT::Sandbox::User=root "$package" >/dev/null)
  dpkg-deb -x "$kernel_dir"/*.deb "$kernel_dir/root"
  rm -f "$kernel_dir"/*.deb
  # The uncompressed kernel (an ELF that QEMU boots directly) is the
  # compressed stream inside the bzImage.
  image=$(ls "$kernel_dir"/root/boot/vmlinuz-*)
  # A format's magic that is absent, or whose stream does not decompress to
  # an ELF (the bytes can occur by chance), is not the kernel's: the next
  # format is tried, and the check after the loop says when none was.
  for magic in '\xfd7zXZ\x00:xz -dc' '\x28\xb5\x2f\xfd:zstd -dcq' '\x1f\x8b\x08:gzip -dc'; do
    offset=$( (LC_ALL=C grep -obUaP "${magic%%:*}" "$image" || true) | head -1 | cut -d: -f1)
    [[ -n $offset ]] || continue
    # The decompressors complain about the data that follows the stream.
    tail -c +$((offset + 1)) "$image" | ${magic#*:} >"$kernel_dir/vmlinux" 2>/dev/null || true
    [[ $(head -c 4 "$kernel_dir/vmlinux" | od -An -tx1 | tr -d ' ') == 7f454c46 ]] && break
    rm -f "$kernel_dir/vmlinux"
  done
  [[ -f $kernel_dir/vmlinux ]] || { note "cannot extract the kernel from $image"; exit 1; }
fi
kernel_release=$(ls "$kernel_dir/root/lib/modules")
modules_root=$kernel_dir/root/lib/modules/$kernel_release
note "kernel $package $version (ready in $((SECONDS - t0)) s)"

# The initramfs: busybox, the modules with what they depend on, the
# programs under test and the scenarios.
stage=$cache/initramfs
rm -rf "$stage"
mkdir -p "$stage"/{bin,usr/bin,lib/modules,rig,proc,sys,dev,tmp,run}
cp /bin/busybox "$stage/bin/busybox"
for applet in $("$stage/bin/busybox" --list); do
  [[ -e $stage/bin/$applet ]] || ln -s busybox "$stage/bin/$applet"
done
install -m 755 "$guest_dir/init" "$stage/init"
cp "$guest_dir/lib.sh" "$stage/rig/lib.sh"
cp -r "$scenarios_dir" "$stage/rig/scenarios"
cc -static -Os -Wall -Wextra -Werror -o "$stage/usr/bin/usbip-attach" "$guest_dir/usbip_attach.c"

# A program and the shared libraries it loads, at the same paths; a
# static program alone.
add_program() {
  local program=$1 libs lib
  [[ -f $program && -x $program ]] || { note "no such program: $program"; exit 1; }
  cp "$program" "$stage/usr/bin/"
  if ! libs=$(ldd "$program" 2>&1); then
    [[ $libs == *"not a dynamic executable"* ]] && return 0
    note "ldd $program: $libs"
    exit 1
  fi
  if grep -q 'not found' <<<"$libs"; then
    note "$program needs libraries this machine lacks:"$'\n'"$(grep 'not found' <<<"$libs")"
    exit 1
  fi
  while read -r lib; do
    mkdir -p "$stage$(dirname "$lib")"
    cp -L "$lib" "$stage$lib"
  done < <(awk '/=>/ { print $3 } /^[ \t]*\// { print $1 }' <<<"$libs")
}
# The host preset's own build of the program carries the test image
# without leave: it must refuse mode A on a product.
add_program "$root/build/host/bin/tk930s-updater"
mv "$stage/usr/bin/tk930s-updater" "$stage/usr/bin/tk930s-updater-host-build"
install -m 755 "$updater_build/bin/tk930s-updater" "$updater_build/bin/tk930s-sg-roundtrip" \
  "$updater_build/bin/tk930s-floor" "$updater_build/bin/tk930s-launch" "$stage/usr/bin/"
cp "$updater_build/generated/tk930s-test-image.bin" "$stage/rig/image.bin"
for tool in sg_inq sg_raw sg_turs; do
  path=$(command -v "$tool") || { note "no $tool (install-deps.sh rig installs sg3-utils)"; exit 1; }
  add_program "$path"
done
# A name without a slash is looked up on PATH, as the shell would.
for program in ${KERNEL_RIG_EXTRA:-}; do
  if [[ $program != */* ]]; then
    found=$(command -v "$program") || { note "no such program: $program"; exit 1; }
    program=$found
  fi
  add_program "$program"
done
# A user without rights, for the scenarios that run as one, and the groups
# that udev rules name for sg nodes (Debian's numbers).
mkdir -p "$stage/etc"
printf 'root:x:0:0:root:/:/bin/sh\nuser:x:1000:1000:user:/tmp:/bin/sh\n' >"$stage/etc/passwd"
printf 'root:x:0:\ndisk:x:6:\ncdrom:x:24:\nplugdev:x:46:\nuser:x:1000:\n' >"$stage/etc/group"

# udevadm and Debian's stock default rules, from the release's udev
# package (fetched once into the cache, not installed), and the package's
# own rule: the udev-rule scenario applies them to real sg nodes.
udev_version=$(apt-cache show --no-all-versions udev | awk '$1 == "Version:" { print $2; exit }')
[[ -n $udev_version ]] || { note "cannot find the udev package"; exit 1; }
udev_dir=$cache/udev/$udev_version
if [[ ! -d $udev_dir/root ]]; then
  rm -rf "$cache/udev"
  mkdir -p "$udev_dir"
  (cd "$udev_dir" && apt-get download -q -o APT::Sandbox::User=root udev >/dev/null)
  dpkg-deb -x "$udev_dir"/*.deb "$udev_dir/root"
  rm -f "$udev_dir"/*.deb
fi
udevadm=$(find "$udev_dir/root" -path "*bin/udevadm" -type f | head -1)
stock_rules=$(find "$udev_dir/root" -name 50-udev-default.rules | head -1)
[[ -n $udevadm && -n $stock_rules ]] || { note "no udevadm or 50-udev-default.rules in the udev package"; exit 1; }
add_program "$udevadm"
mkdir -p "$stage/usr/lib/udev/rules.d"
cp "$stock_rules" "$root/packaging/70-tk930s.rules" "$stage/usr/lib/udev/rules.d/"

# Modules in an order that loads each one after what it depends on.
declare -A loaded=()
load_order=()
add_module() {
  local name=$1 file dep
  [[ -n ${loaded[$name]:-} ]] && return
  loaded[$name]=1
  file=$(find "$modules_root" \( -name "$name.ko" -o -name "${name//_/-}.ko" -o -name "${name//-/_}.ko" \) | head -1)
  [[ -n $file ]] || return 0  # built into the kernel
  for dep in $(modinfo -F depends "$file" | tr ',' ' '); do add_module "$dep"; done
  cp "$file" "$stage/lib/modules/"
  load_order+=("$(basename "$file")")
}
for module in virtio_pci virtio_console vhci-hcd usb-storage sr_mod sg; do add_module "$module"; done
for module in "${load_order[@]}"; do
  case $module in
    usb-storage.ko) echo "$module delay_use=0" ;;  # no settling second before the scan
    *) echo "$module" ;;
  esac
done >"$stage/lib/modules/load-order"
(cd "$stage" && find . | LC_ALL=C sort | busybox cpio -o -H newc 2>/dev/null) >"$cache/initramfs.cpio"
note "initramfs $(( $(stat -c %s "$cache/initramfs.cpio") / 1024 )) KiB, modules: ${load_order[*]}"

# Boots one scenario once. Its folder holds guest.sh (run in the guest),
# rig.conf (read as data by scripts/lib/rig-conf.sh: timeout=SECONDS;
# devices=("LETTER MACHINE-FILE" ...), one device program and serial port
# per entry; device_options=(...) for every device program; processors=N,
# the guest's virtual processors, 2 unless it says; a line of any other
# form fails the scenario), and optionally machine files, host-before.sh and
# host-after.sh (run on the host in the boot's folder, before the devices
# start and after they have saved their state). Returns 0 when the guest
# printed a result, 3 when it did not print its /init line within
# INIT_LIMIT seconds (QEMU is stopped then), 1 when the boot could not be
# set up; the result, the boot's times, its processors and the failure are
# left in the variables result, boot, attached, wall, cpus and failure.
boot_scenario() {
  local name=$1 limit=$2 dir=$scenarios_dir/$1 run=$cache/run/$1
  local timeout=30 devices=("E") device_options=() processors=2 i letter machine pids=() qemu_args=() start qemu
  local json
  if ! read_rig_conf "$dir/rig.conf"; then
    failure=${rig_conf_error#"$root/"}
    return 1
  fi
  scenario_limit=$((timeout + boot_limit))
  rm -rf "$run"
  mkdir -p "$run"
  # Machine files are optional: a scenario without one has nothing to copy.
  for json in "$dir"/*.json; do
    if [[ -e $json ]]; then cp "$json" "$run/"; fi
  done
  if [[ -f $dir/host-before.sh ]] && ! (cd "$run" && bash "$dir/host-before.sh"); then
    failure="host-before.sh"
    return 1
  fi
  qemu_args+=(-device virtio-serial-pci)
  for i in "${!devices[@]}"; do
    read -r letter machine <<<"${devices[$i]}"
    local args=(--socket "$run/device$i.sock" --product "$letter" --log "$run/device$i.log.json")
    [[ -n $machine ]] && args+=(--machine "$run/$machine")
    args+=("${device_options[@]}")
    "$device_program" "${args[@]}" 2>"$run/device$i.err" &
    pids+=($!)
    started_pids+=($!)
    qemu_args+=(-chardev "socket,id=device$i,path=$run/device$i.sock"
                -device "virtserialport,chardev=device$i,name=tk930s.$i,nr=$((i + 1))")
  done
  for i in "${!devices[@]}"; do
    for _ in $(seq 100); do [[ -S $run/device$i.sock ]] && break; sleep 0.05; done
    if [[ ! -S $run/device$i.sock ]]; then
      failure="device $i did not start: $(cat "$run/device$i.err")"
      return 1
    fi
  done

  # The scenario's processors, no more than the host has (each virtual
  # processor is a host thread under TCG) unless it asks for no more than
  # the two every boot had.
  cpus=$processors
  ((cpus <= host_cpus || cpus <= 2)) || cpus=$host_cpus
  start=$SECONDS
  : >"$run/console.log"
  timeout --kill-after=5 "$scenario_limit" qemu-system-x86_64 \
    -accel tcg,thread=multi -smp "$cpus" -m 512 -nodefaults -no-user-config -display none \
    -no-reboot -nic none -serial "file:$run/console.log" \
    -kernel "$kernel_dir/vmlinux" -initrd "$cache/initramfs.cpio" \
    -append "console=ttyS0 panic=-1 quiet loglevel=4 rig.scenario=$name rig.timeout=$timeout rig.devices=${#devices[@]}" \
    "${qemu_args[@]}" </dev/null >"$run/qemu.out" 2>&1 &
  qemu=$!
  started_pids+=("$qemu")
  # Until the guest's first line, the boot is watched against its limit.
  local reached=no begun
  begun=$(date +%s%N)
  while kill -0 "$qemu" 2>/dev/null; do
    if grep -q '^rig: init ' "$run/console.log"; then reached=yes; break; fi
    (( ($(date +%s%N) - begun) / 1000000 < limit * 1000 )) || break
    sleep 0.1
  done
  grep -q '^rig: init ' "$run/console.log" && reached=yes
  [[ $reached == yes ]] || kill "$qemu" 2>/dev/null || true
  wait "$qemu" 2>/dev/null || true
  wall=$((SECONDS - start))

  # The device programs end when QEMU closes their streams; they save their
  # state and log then.
  for pid in "${pids[@]}"; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done

  tr -d '\r' <"$run/console.log" >"$run/console.txt"
  result=$(grep -m1 "^rig: result $name " "$run/console.txt" | cut -d' ' -f4- || true)
  boot=$(grep -m1 '^rig: init ' "$run/console.txt" | cut -d' ' -f3 || true)
  attached=$(grep -m1 '^rig: attached ' "$run/console.txt" | cut -d' ' -f3 || true)
  [[ $reached == yes ]] || return 3
  return 0
}

# Runs one scenario: one boot, and a second one only when the first never
# reached /init. Prints the scenario's lines and its verdict.
retried_boots=()
run_scenario() {
  local name=$1 run=$cache/run/$1 result="" boot="" attached="" wall=0 cpus=0 failure="" scenario_limit=0
  local retried="" status=0
  boot_scenario "$name" "$first_init_limit" || status=$?
  if [[ $status == 3 ]]; then
    retried=", retried: the first boot printed no /init line within $first_init_limit s"
    retried_boots+=("$name")
    note "scenario $name: no /init line within $first_init_limit s (${wall} s); booting once more"
    status=0
    boot_scenario "$name" "$init_limit" || status=$?
  fi
  case $status in
    1) echo "scenario $name: fail: $failure$retried"; return 1 ;;
    3) echo "scenario $name: fail: no /init line within $init_limit s$retried (console: $run/console.txt, QEMU: $run/qemu.out)"; return 1 ;;
  esac
  grep '^rig: | ' "$run/console.txt" | sed 's/^rig: | /    /' || true
  if [[ $result != pass* ]]; then
    echo "scenario $name: fail: ${result:-no result within $scenario_limit s}$retried (console: $run/console.txt, QEMU: $run/qemu.out)"
    return 1
  fi
  if [[ -f $scenarios_dir/$name/host-after.sh ]] &&
     ! (cd "$run" && bash "$scenarios_dir/$name/host-after.sh" >host-after.out; status=$?
        sed 's/^/    /' host-after.out; exit "$status"); then
    echo "scenario $name: fail: host-after.sh$retried"
    return 1
  fi
  echo "scenario $name: pass (/init at ${boot:-?} s, devices attached at ${attached:-?} s, scenario ${result#pass }, boot ${wall} s in all, $cpus processors$retried)"
}

names=("$@")
if [[ ${#names[@]} -eq 0 ]]; then
  for dir in "$scenarios_dir"/*/; do names+=("$(basename "$dir")"); done
fi
run=0 passed=0
for name in "${names[@]}"; do
  # A scenario is a folder's plain name (it reaches the guest's command line).
  if ! [[ $name =~ ^[A-Za-z0-9_][A-Za-z0-9_.-]*$ && -f $scenarios_dir/$name/guest.sh ]]; then
    echo "scenario $name: fail: no such scenario"
    run=$((run + 1))
    continue
  fi
  run=$((run + 1))
  if run_scenario "$name"; then passed=$((passed + 1)); fi
done
retries="no boot retried"
case ${#retried_boots[@]} in
  0) ;;
  1) retries="1 boot retried (${retried_boots[*]})" ;;
  *) retries="${#retried_boots[@]} boots retried (${retried_boots[*]})" ;;
esac
echo "kernel rig: $run scenarios run, $passed passed, $retries (kernel $kernel_release, ${SECONDS} s)"
# The lines that scenarios give for the summary (the benchmark's ratios).
for name in "${names[@]}"; do
  out=$cache/run/$name/host-after.out
  [[ -f $out ]] && sed -n "s/^summary: /  $name: /p" "$out"
done
[[ $passed -eq $run ]]
