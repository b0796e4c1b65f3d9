#!/bin/sh
# Checks from their symbols that programs or static libraries define and
# call no Win32 function: none of the functions the emulated Windows
# declares (DECLS), nor the kernel32, user32, advapi32 and configuration
# manager families. For a library every member is checked, referenced or
# not. Usage: check_no_win32_names.sh DECLS NM FILE...
set -eu
decls=$1
nm=$2
shift 2
declared=$(sed -n 's/.*WINAPI \([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' "$decls" | sort -u | paste -sd'|' -)
if [ -z "$declared" ]; then
  echo "no Win32 function is declared in $decls"
  exit 1
fi
families='CreateMutexA|WaitForSingleObject|VirtualAlloc|VirtualFree|HeapAlloc|HeapFree|Sleep|SetConsoleCtrlHandler|ExitProcess|OutputDebugStringA|CreateFileA|ReadFile|DeviceIoControl|CM_[A-Za-z_]+|Reg(Open|Query|Enum|Close|Create|Set|Delete|Get)[A-Za-z]*|MessageBox[A-Za-z]*'
status=0
for file in "$@"; do
  symbols=$("$nm" -C "$file" 2>/dev/null) || { echo "$nm could not read $file"; exit 1; }
  if [ -z "$symbols" ]; then
    echo "$file has no symbols to check"
    exit 1
  fi
  # The name of each symbol, defined or undefined, without its address and
  # kind; a C++ function's name ends at its parameter list.
  found=$(printf '%s\n' "$symbols" | sed -n 's/^[0-9a-fA-F ]* [A-Za-z?] //p' |
          grep -E "^($declared|$families)(\\(|\$)" || true)
  if [ -n "$found" ]; then
    echo "$file holds Win32 names:"
    printf '%s\n' "$found" | sort -u
    status=1
  else
    echo "$file: no Win32 names"
  fi
done
exit $status
