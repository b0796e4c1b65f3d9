#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh built: its file list and
# modes, its control fields, its copyright file, that the packaged program
# runs and was built with Debian's hardening flags, and lintian's errors
# and hardening tags (where lintian is installed; errors less the accepted
# ones).
# Usage: check_deb.sh DEB [firmware|test-image]
set -uo pipefail
deb=$1
image=${2:-test-image}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
status=0
fail() { echo "FAIL: $*"; status=1; }
ok() { echo "ok: $*"; }

version=$(sed -n 's/^project(tk930s_updater VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
[[ -n $version ]] || fail "no project version in CMakeLists.txt"

# The files, with their modes; directories are not listed.
want=$(grep -v '^#' "$here/expected-files.txt" | sed 's|^|./usr/|' | sort)
got=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
if [[ $got == "$want" ]]; then ok "file list"; else
  fail "file list"; diff <(echo "$want") <(echo "$got")
fi
modes=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}')
while read -r mode owner path; do
  case $path in
    ./usr/bin/*) expect=-rwxr-xr-x ;;
    *) expect=-rw-r--r-- ;;
  esac
  [[ $mode == "$expect" && $owner == root/root ]] || fail "$path is $mode $owner, not $expect root/root"
done <<<"$modes"

field() { dpkg-deb -f "$deb" "$1"; }
check_field() {
  local name=$1 expect=$2 value
  value=$(field "$name")
  if [[ $value == $expect ]]; then ok "$name: ${value%%$'\n'*}"; else fail "$name is '$value', not '$expect'"; fi
}
check_field Package tk930s-updater
# The epoch keeps the program's own numbering above the firmware's that
# earlier packages took; a build with the test image has another version.
package_version="1:$version"
[[ $image == test-image ]] && package_version+="~testimage"
check_field Version "$package_version"
check_field Architecture "$(dpkg --print-architecture)"
check_field Maintainer '?*<?*@?*>'
check_field Section utils
check_field Depends '*libc6*'
check_field Description 'firmware updater for USB optical drives with the Tavik TK930S bridge'$'\n'*
description=$(field Description)
refusal="refuses mode A"
if [[ $image == test-image && $description != *"$refusal"* ]]; then
  fail "the description does not say that the test image's program $refusal"
elif [[ $image == firmware && $description == *"test image"* ]]; then
  fail "the description of a firmware build speaks of the test image"
else
  ok "description for the $image build"
fi

# The packaged program itself.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work"
out=$("$work/usr/bin/tk930s-updater" --version); rc=$?
if [[ $rc == 0 && $out == "tk930s-updater $version"$'\n'"built-in image: "* ]]; then
  ok "the packaged program's --version"
else
  fail "the packaged program's --version ended with $rc and printed: $out"
fi
if [[ $image == test-image && $out != *"generated test image"* ]]; then
  fail "the packaged program does not say it carries the test image"
fi
zcat "$work/usr/share/man/man1/tk930s-updater.1.gz" | grep -q '^\.SH "EXIT STATUS"' ||
  fail "the manual page has no EXIT STATUS section"

# The copyright file: machine-readable, the project's licence, and for a
# firmware build the word that the image is its owner's.
copyright=$work/usr/share/doc/tk930s-updater/copyright
if [[ ! -f $copyright ]]; then
  fail "no copyright file"
else
  head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable format"
  grep -qx 'License: Apache-2.0' "$copyright" || fail "the copyright file names no Apache-2.0 licence"
  grep -qF '/usr/share/common-licenses/Apache-2.0' "$copyright" ||
    fail "the copyright file does not point at the licence's text"
  if [[ $image == firmware ]] && ! grep -q 'firmware image built into' "$copyright"; then
    fail "the copyright file of a firmware build does not say whose the image is"
  elif [[ $image == test-image ]] && grep -q 'firmware image built into' "$copyright"; then
    fail "the copyright file of a test-image build speaks of a firmware image"
  else
    ok "copyright file"
  fi
fi

# Debian's hardening flags, as the program shows them: immediate binding
# and read-only relocations, the stack protector, fortified functions.
program=$work/usr/bin/tk930s-updater
dynamic=$(readelf -dW "$program")
headers=$(readelf -lW "$program")
symbols=$(readelf --dyn-syms -W "$program")
hardening_ok=1
grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || { fail "the program is not linked with -z now"; hardening_ok=0; }
grep -q 'GNU_RELRO' <<<"$headers" || { fail "the program has no read-only relocations (-z relro)"; hardening_ok=0; }
grep -q '__stack_chk_fail' <<<"$symbols" || { fail "the program has no stack protector"; hardening_ok=0; }
grep -qE '__[a-z]+_chk' <<<"$symbols" || { fail "the program calls no fortified function"; hardening_ok=0; }
[[ $hardening_ok == 1 ]] && ok "hardening: bindnow, relro, stack protector, fortified functions"

if command -v lintian >/dev/null; then
  accepted=$(grep -v '^#' "$here/lintian-accepted.txt" | paste -sd, -)
  suppress=()
  [[ -n $accepted ]] && suppress=(--suppress-tags "$accepted")
  # Informational tags shown too: lintian reports the hardening ones there.
  report=$(lintian --display-info --fail-on error "${suppress[@]}" "$deb" 2>&1); rc=$?
  errors=$(grep '^E: ' <<<"$report")
  hardening=$(grep -E '^[EWIP]: [^ ]+: hardening-' <<<"$report")
  if [[ -n $errors ]]; then
    fail "lintian errors:"; echo "$errors"
  elif [[ $rc != 0 ]]; then
    fail "lintian ended with $rc:"; echo "$report"
  else
    ok "lintian: no errors${accepted:+ but the accepted ($accepted)}"
  fi
  if [[ -n $hardening ]]; then
    fail "lintian hardening tags:"; echo "$hardening"
  else
    ok "lintian: no hardening tag"
  fi
  grep -E '^[WI]: ' <<<"$report" | grep -v ': hardening-' | sed 's/^/lintian (not judged): /'
else
  echo "skip: lintian is not installed"
fi
exit $status
