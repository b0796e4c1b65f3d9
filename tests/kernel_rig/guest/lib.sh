# Helpers of the guest scenarios: waiting with a limit, finding the
# product's nodes through sysfs, checks that say what failed.

rig_say() { echo "rig: $*" >/dev/console; }

# Seconds since boot, with hundredths.
rig_uptime() { cut -d' ' -f1 /proc/uptime; }

# Seconds since a rig_uptime value.
rig_elapsed() { awk -v from="$1" -v now="$(rig_uptime)" 'BEGIN { printf "%.2fs", now - from }'; }

# Runs a command every 0.1 s until it succeeds or the seconds run out.
rig_wait() {
  limit=$(( $1 * 10 )); shift
  while ! "$@"; do
    limit=$((limit - 1))
    [ "$limit" -gt 0 ] || return 1
    usleep 100000
  done
}

fail() { echo "FAIL: $*"; exit 1; }

# The USB device directory under /sys/bus/usb/devices with the product's
# ids on vhci-hcd port N (bus directory names: 1-1 is port 0).
rig_usb_device() {
  for d in /sys/bus/usb/devices/*; do
    [ -f "$d/idVendor" ] || continue
    [ "$(cat "$d/idVendor")" = 3a7c ] && [ "$(cat "$d/idProduct")" = 01d6 ] || continue
    [ "$(basename "$d")" = "$(rig_bus_prefix)-$(( $1 + 1 ))" ] || continue
    echo "$d"
    return 0
  done
  return 1
}

# The bus number of the vhci-hcd high-speed root hub.
rig_bus_prefix() {
  for hub in /sys/devices/platform/vhci_hcd.0/usb*; do
    [ "$(cat "$hub/speed")" = 480 ] && { cat "$hub/busnum"; return; }
  done
}

# The sg (or, with "sr", the sr) node whose sysfs path leads up to the USB
# device of port N: prints /dev/sgK.
rig_sg_node() {
  usb=$(rig_usb_device "$1") || return 1
  real=$(readlink -f "$usb")
  kind=${2:-sg}
  if [ "$kind" = sg ]; then set -- /sys/class/scsi_generic/sg*; else set -- /sys/class/block/sr*; fi
  for node in "$@"; do
    [ -e "$node" ] || continue
    case $(readlink -f "$node") in
      "$real"/*) echo "/dev/$(basename "$node")"; return 0 ;;
    esac
  done
  return 1
}

# The bridge's vendor command blocks, as sg_raw arguments.
rig_register_read() {  # ADDRESS as four hex bytes
  echo "EE 01 $1 04 00 01 00 00 00 00 00 00 00"
}
rig_flash_cdb() {  # OFFSET as four hex bytes, 00 write / 01 read
  echo "EE 80 $1 81 10 00 00 00 $2 00 35 00 00"
}

# Reads the product's flash with sg_raw alone: the eight 4 KiB chunks into
# FILE; with "cis", its CIS block after them.
rig_read_back() {  # SG FILE [cis]
  : >"$2"
  for offset in 00 10 20 30 40 50 60 70; do
    sg_raw -r 4096 -o /tmp/chunk "$1" $(rig_flash_cdb "00 00 $offset 00" 01) 2>/tmp/raw ||
      { cat /tmp/raw; fail "flash read at 0x${offset}00 failed"; }
    cat /tmp/chunk >>"$2"
  done
  [ "${3:-}" = cis ] || return 0
  sg_raw -r 256 -o /tmp/chunk "$1" EE 80 00 00 00 00 80 01 00 00 00 01 00 35 00 00 2>/tmp/raw ||
    { cat /tmp/raw; fail "CIS read failed"; }
  cat /tmp/chunk >>"$2"
}

# Runs the Linux program under test with the answers given (one per line)
# on its standard input; its output goes to /tmp/NAME.out and .err, its
# exit status to /tmp/NAME.status. Prints both streams for the record.
rig_updater() {  # NAME ANSWERS ARGS...
  name=$1 answers=$2; shift 2
  printf '%b' "$answers" | tk930s-updater "$@" >"/tmp/$name.out" 2>"/tmp/$name.err"
  echo $? >"/tmp/$name.status"
  echo "--- tk930s-updater $* (exit $(cat "/tmp/$name.status"))"
  cat "/tmp/$name.out" "/tmp/$name.err"
}

# Fails unless /tmp/NAME.out holds the exact line.
rig_expect_line() {  # NAME LINE
  grep -qxF -- "$2" "/tmp/$1.out" || fail "$1: no line '$2'"
}
