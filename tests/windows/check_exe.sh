#!/usr/bin/env bash
# The Windows program is a 32-bit console executable that asks for
# administrator rights, names the Windows versions it supports, carries its
# version resource and imports Windows' own DLLs only.
set -euo pipefail
exe=$1
objdump=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

headers=$("$objdump" -f -p "$exe")
grep -q 'file format pei-i386' <<<"$headers" || fail "not a PE32 i386 image"
grep -Eq 'Subsystem[[:space:]]+00000003' <<<"$headers" || fail "not a console program"
grep -Eq 'MajorSubsystemVersion[[:space:]]+4$' <<<"$headers" || fail "subsystem version is not 4.0"
grep -Eq 'MinorSubsystemVersion[[:space:]]+0$' <<<"$headers" || fail "subsystem version is not 4.0"
grep -Eq 'MajorOSystemVersion[[:space:]]+4$' <<<"$headers" || fail "operating-system version is not 4.x"

manifest=$(LC_ALL=C grep -a -o '<requestedExecutionLevel[^>]*>' "$exe" || true)
[[ $manifest == *'level="requireAdministrator"'* ]] || fail "manifest lacks requireAdministrator"
[[ $manifest == *'uiAccess="false"'* ]] || fail "manifest lacks uiAccess=\"false\""
# Every Windows from Vista to 11 named as supported, so that none runs the
# program in a compatibility mode.
compat=$(LC_ALL=C tr -d '\r\n' <"$exe" |
  LC_ALL=C grep -a -o '<compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1">.*</compatibility>' || true)
[[ -n $compat ]] || fail "manifest lacks the compatibility section"
for os in "Vista e2011457-1546-43c5-a5fe-008deee3d3f0" "7 35138b9a-5d96-4fbd-8e2d-a2440225f93a" \
          "8 4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38" "8.1 1f676c76-80e1-4239-95bb-83d0f6d0da78" \
          "10/11 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"; do
  [[ $compat == *"<supportedOS Id=\"{${os#* }}\"/>"* ]] || fail "manifest does not name Windows ${os%% *} as supported"
done

# The version resource, field by field (its strings are UTF-16).
LC_ALL=C grep -a -q 'F.i.l.e.V.e.r.s.i.o.n' "$exe" || fail "no version resource"
version_strings=$(strings -el "$exe" | sed -n '/^StringFileInfo$/,/^VarFileInfo$/p' | paste -sd'|' -)
# The program's own version in FileVersion and ProductVersion, the built-in
# firmware's beside it (and whether that is the generated test image).
root=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^project(tk930s_updater VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
firmware=$(sed -n 's/^set(TK930S_FIRMWARE_VERSION \([0-9.]*\))$/\1/p' "$root/CMakeLists.txt")
[[ -n $version && -n $firmware ]] || fail "no program or firmware version in CMakeLists.txt"
expected="StringFileInfo|041104B0|Comments|built-in firmware $firmware?( (the generated test image, not firmware))|CompanyName|Tavik|FileDescription|Tavik TK930S Firmware Updater|FileVersion|$version|InternalName|tk930s-updater|OriginalFilename|tk930s-updater.exe|ProductName|Tavik TK930S Firmware Updater|ProductVersion|$version|VarFileInfo"
# shellcheck disable=SC2053  # the expectation is a pattern
[[ $version_strings == $expected ]] || fail "version resource strings are: $version_strings"

allowed='^(KERNEL32|ADVAPI32|USER32|msvcrt)\.dll$'
dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
[[ -n $dlls ]] || fail "no imports found"
while read -r dll; do
  grep -Eiq "$allowed" <<<"$dll" || fail "imports $dll, which is not a Windows system DLL"
done <<<"$dlls"
echo "ok: PE32 console, subsystem 4.0, requireAdministrator, Vista to 11 supported, version resource, imports: $(tr '\n' ' ' <<<"$dlls")"
