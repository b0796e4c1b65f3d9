#!/usr/bin/env bash
# Installs a build into a staging directory (DESTDIR, prefix /usr) and checks
# what lands there: exactly the expected files, the program that runs from
# there, the udev rule, the manual page, the README and the copyright file
# with the LICENSE it names.
# Usage: install_staging.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1
source=$2
here=$(cd "$(dirname "$0")" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

if ! DESTDIR="$stage" cmake --install "$build" --prefix /usr >"$stage.log" 2>&1; then
  cat "$stage.log"; rm -f "$stage.log"
  echo "FAIL: cmake --install"; exit 1
fi
rm -f "$stage.log"

want=$(grep -v '^#' "$here/expected-files.txt" | sed 's|^|usr/|' | sort)
got=$(cd "$stage" && find . -type f -o -type l | sed 's|^\./||' | sort)
if [[ $got != "$want" ]]; then
  fail "installed files"; diff <(echo "$want") <(echo "$got")
fi
[[ -x $stage/usr/bin/tk930s-updater ]] || fail "the program is not executable"
out=$("$stage/usr/bin/tk930s-updater" --version) || fail "the installed program's --version failed"
[[ $out == "tk930s-updater "* ]] || fail "the installed program's --version printed: $out"
cmp -s "$source/packaging/70-tk930s.rules" "$stage/usr/lib/udev/rules.d/70-tk930s.rules" ||
  fail "the installed udev rule differs from packaging/70-tk930s.rules"
grep -q '^SUBSYSTEM=="scsi_generic", ATTR{device/type}=="5", SUBSYSTEMS=="usb", ATTRS{idVendor}=="3a7c", ATTRS{idProduct}=="01d6", GROUP="plugdev", MODE="0660"$' \
  "$stage/usr/lib/udev/rules.d/70-tk930s.rules" || fail "the udev rule does not match the product's node"
zcat "$stage/usr/share/man/man1/tk930s-updater.1.gz" | cmp -s - "$source/packaging/tk930s-updater.1" ||
  fail "the installed manual page is not packaging/tk930s-updater.1"
cmp -s "$source/README.md" "$stage/usr/share/doc/tk930s-updater/README.md" ||
  fail "the installed README differs from README.md"
# The licence: LICENSE at the root holds the Apache License 2.0, which the
# installed copyright file names.
grep -qx ' *Apache License' "$source/LICENSE" && grep -qx ' *Version 2.0, January 2004' "$source/LICENSE" ||
  fail "LICENSE is not the Apache License 2.0"
grep -qx 'License: Apache-2.0' "$stage/usr/share/doc/tk930s-updater/copyright" ||
  fail "the installed copyright file names no Apache-2.0 licence"
[[ $status == 0 ]] && echo "ok: $(wc -l <<<"$got") files installed as expected"
exit $status
