#!/usr/bin/env bash
# The Windows program is a 32-bit console executable that asks for
# administrator rights and imports Windows' own DLLs only.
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
LC_ALL=C grep -a -q 'F.i.l.e.V.e.r.s.i.o.n' "$exe" || fail "no version resource"

allowed='^(KERNEL32|ADVAPI32|USER32|msvcrt)\.dll$'
dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
[[ -n $dlls ]] || fail "no imports found"
while read -r dll; do
  grep -Eiq "$allowed" <<<"$dll" || fail "imports $dll, which is not a Windows system DLL"
done <<<"$dlls"
echo "ok: PE32 console, subsystem 4.0, requireAdministrator, imports: $(tr '\n' ' ' <<<"$dlls")"
