#!/usr/bin/env bash
# Installs what the builds need on a Debian machine, and nothing that is
# already there. Usage: scripts/install-deps.sh host|package|rig|bench|all
#   host: the Linux build and its tests
#   package: also what CPack needs to build the Debian package
#   rig:  also QEMU, busybox, sg3_utils and the tools of the kernel rig
#   bench: also Google Benchmark, time and the mingw-w64 cross compiler
#         (scripts/bench.sh measures the Windows program's size)
#   all:  also the mingw-w64 cross compiler, Wine (32-bit), the fuzzing
#         and benchmark toolchain, dpkg-dev and lintian for the .deb, and the
#         kernel rig's packages
set -euo pipefail

what=${1:-all}
packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev googletest nlohmann-json3-dev)
if [[ $what == all ]]; then
  packages+=(g++-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-tools wine wine32:i386 file
             clang libclang-rt-14-dev libbenchmark-dev time dpkg-dev lintian)
fi

if [[ $what == package ]]; then
  packages+=(dpkg-dev file)
fi

if [[ $what == bench ]]; then
  packages+=(g++-mingw-w64-i686 binutils-mingw-w64-i686 libbenchmark-dev time)
fi

if [[ $what == all || $what == rig ]]; then
  packages+=(qemu-system-x86 busybox-static sg3-utils kmod xz-utils zstd jq)
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi

if [[ $what == all ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [[ ${#missing[@]} -eq 0 && -z ${need_update:-} ]]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
if [[ ${#missing[@]} -gt 0 ]]; then
  "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
fi
