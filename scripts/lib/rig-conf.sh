# Reads a kernel-rig scenario's rig.conf as data, never running it. Each
# line is blank, a comment, or one of these keys, each at most once:
#   timeout=SECONDS                          the scenario's own time limit
#   devices=("LETTER [MACHINE-FILE]" ...)    one device program per entry,
#                                            at most rig_conf_max_devices
#   device_options=(WORD ...)                for every device program
#   processors=N                             the guest's virtual processors
# An array's words are bare (letters, digits and _ . / : = + , @ % -) or in
# double quotes (no " $ ` or \ inside), all on the key's line.
#
# read_rig_conf FILE sets the caller's timeout, devices, device_options and
# processors (which the caller declares, with their defaults) and nothing
# else. On a
# line of any other form or a value out of range it leaves rig_conf_error
# as "FILE line N: why" and returns 1.

# The ports of the guest's vhci-hcd on its high-speed hub, one per device
# (CONFIG_USBIP_VHCI_HC_PORTS of Debian's kernel); the guest finds each
# product on the first controller's bus.
rig_conf_max_devices=15

# Splits an array's inside into the words of rig_conf_words; returns 1 on
# text that is not a sequence of words.
rig_conf_split() {
  local rest=$1
  local bare='^[A-Za-z0-9_./:=+,@%-]+' quoted='^"([^"$`\\]*)"'
  rig_conf_words=()
  while true; do
    rest=${rest#"${rest%%[![:blank:]]*}"}
    [[ -z $rest ]] && return 0
    if [[ $rest =~ $quoted ]]; then
      rig_conf_words+=("${BASH_REMATCH[1]}")
    elif [[ $rest =~ $bare ]]; then
      rig_conf_words+=("${BASH_REMATCH[0]}")
    else
      return 1
    fi
    rest=${rest:${#BASH_REMATCH[0]}}
    # Words are apart: the next character is a blank or the end.
    [[ -z $rest || $rest =~ ^[[:blank:]] ]] || return 1
  done
}

read_rig_conf() {
  local file=$1 line number=0 key value entry letter machine extra
  local -A seen=()
  local -a rig_conf_words=()
  rig_conf_error=""
  if [[ ! -r $file ]]; then
    rig_conf_error="$file: cannot be read"
    return 1
  fi
  while IFS= read -r line || [[ -n $line ]]; do
    number=$((number + 1))
    [[ $line =~ ^[[:space:]]*(#.*)?$ ]] && continue
    if ! [[ $line =~ ^([a-z_]+)=(.*)$ ]]; then
      rig_conf_error="$file line $number: not KEY=VALUE: $line"
      return 1
    fi
    key=${BASH_REMATCH[1]} value=${BASH_REMATCH[2]}
    if [[ -n ${seen[$key]:-} ]]; then
      rig_conf_error="$file line $number: $key is set twice"
      return 1
    fi
    seen[$key]=1
    case $key in
      timeout)
        if ! [[ $value =~ ^[1-9][0-9]{0,3}$ ]]; then
          rig_conf_error="$file line $number: timeout must be a whole number of seconds from 1 to 9999, not '$value'"
          return 1
        fi
        timeout=$value
        ;;
      processors)
        if ! [[ $value =~ ^[1-9][0-9]?$ ]]; then
          rig_conf_error="$file line $number: processors must be a whole number from 1 to 99, not '$value'"
          return 1
        fi
        processors=$value
        ;;
      devices | device_options)
        if ! [[ $value =~ ^\((.*)\)[[:space:]]*$ ]] || ! rig_conf_split "${BASH_REMATCH[1]}"; then
          rig_conf_error="$file line $number: $key must be a list of words in ( ) on one line: $value"
          return 1
        fi
        if [[ $key == device_options ]]; then
          device_options=("${rig_conf_words[@]}")
          continue
        fi
        if [[ ${#rig_conf_words[@]} -eq 0 ]]; then
          rig_conf_error="$file line $number: devices names no device"
          return 1
        fi
        if [[ ${#rig_conf_words[@]} -gt $rig_conf_max_devices ]]; then
          rig_conf_error="$file line $number: devices names ${#rig_conf_words[@]} devices; the guest has ports for $rig_conf_max_devices"
          return 1
        fi
        for entry in "${rig_conf_words[@]}"; do
          letter="" machine="" extra=""
          read -r letter machine extra <<<"$entry"
          # The machine file is one in the boot's own folder.
          if ! [[ $letter =~ ^[A-Z]$ ]] || [[ -n $extra ]] ||
             { [[ -n $machine ]] && ! [[ $machine =~ ^[A-Za-z0-9_][A-Za-z0-9_.-]*$ ]]; }; then
            rig_conf_error="$file line $number: a device is a drive letter and an optional machine file name in the scenario's folder, not '$entry'"
            return 1
          fi
        done
        devices=("${rig_conf_words[@]}")
        ;;
      *)
        rig_conf_error="$file line $number: unknown key $key (known: timeout, devices, device_options, processors)"
        return 1
        ;;
    esac
  done <"$file"
}
