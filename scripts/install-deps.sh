#!/usr/bin/env bash
# Installs what the builds need on a Debian machine, and nothing that is
# already there. Usage: scripts/install-deps.sh host|package|rig|bench|ansible|all
#   host: the Linux build and its tests
#   package: the Release build (no tests) and what CPack needs to build the
#         Debian package
#   rig:  also QEMU, busybox, sg3_utils and the tools of the kernel rig, and
#         package lists that know the release's kernel (linux-image-amd64);
#         gnuplot (without X) for the rig benchmark's picture
#   bench: the benchmarks' build (no tests), Google Benchmark, time, the
#         mingw-w64 cross compiler (scripts/bench.sh measures the Windows
#         program's size) and gnuplot (without X) for the pictures
#   ansible: the host build, ansible-core (ansible-galaxy, ansible-test,
#         ansible-doc), the unit tests' pytest with xdist and forked, and the
#         checkers that scripts/ansible-tests.sh runs for ansible-test's sanity
#         tests (pycodestyle, pylint, yamllint, voluptuous); these without
#         their recommended packages (ansible-core recommends every community
#         collection)
#   all:  also the mingw-w64 cross compiler, Wine (32-bit), the fuzzing
#         and benchmark toolchain, dpkg-dev and lintian for the .deb, the
#         script checker of scripts/check-scripts.sh, the kernel rig's
#         packages and the ansible set
# Runs apt-get and dpkg through sudo when not run as root.
set -euo pipefail

what=${1:-all}
case $what in
  host | package | rig | bench | ansible | all) ;;
  *)
    echo "install-deps.sh: unknown set '$what' (host, package, rig, bench, ansible or all)" >&2
    exit 2
    ;;
esac
# Every set builds; the sets that build the host tests (the rig and the
# ansible tests build the host preset) need GoogleTest too.
packages=(cmake ninja-build g++ pkg-config nlohmann-json3-dev)
# Installed without their recommended packages.
lean_packages=()
if [[ $what == host || $what == rig || $what == ansible || $what == all ]]; then
  packages+=(libgtest-dev libgmock-dev googletest)
fi
if [[ $what == all ]]; then
  packages+=(g++-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-tools wine wine32:i386 file
             clang libbenchmark-dev time dpkg-dev lintian shellcheck gnuplot-nox)
fi

if [[ $what == package ]]; then
  packages+=(dpkg-dev file)
fi

if [[ $what == bench ]]; then
  packages+=(g++-mingw-w64-i686 binutils-mingw-w64-i686 libbenchmark-dev time gnuplot-nox)
fi

if [[ $what == all || $what == rig ]]; then
  packages+=(qemu-system-x86 busybox-static sg3-utils kmod xz-utils zstd jq gnuplot-nox)
fi

if [[ $what == all || $what == ansible ]]; then
  lean_packages+=(ansible-core python3-pytest python3-pytest-xdist python3-pytest-forked
                  pycodestyle pylint yamllint python3-voluptuous)
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# The fuzz preset links libFuzzer and the sanitizers' runtime of the clang
# that builds it: the runtime package of that clang's major version (the
# clang on PATH, else the version that the package clang depends on).
# Prints nothing when the version is not known yet (no clang, and package
# lists that do not know it).
clang_runtime() {
  local major=""
  if command -v clang >/dev/null 2>&1; then
    major=$(clang -dumpversion | cut -d. -f1)
  else
    major=$(apt-cache depends clang 2>/dev/null |
      awk '$1 == "Depends:" && $2 ~ /^clang-[0-9]+$/ { sub(/^clang-/, "", $2); print $2; exit }')
  fi
  if [[ $major =~ ^[0-9]+$ ]]; then echo "libclang-rt-$major-dev"; fi
}

need_update=""
if [[ $what == all ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
  need_update=1
fi
# The kernel rig resolves linux-image-amd64 to the release's kernel package
# with apt-cache.
if [[ $what == all || $what == rig ]] && ! apt-cache show linux-image-amd64 >/dev/null 2>&1; then
  need_update=1
fi

runtime=""
if [[ $what == all ]]; then
  runtime=$(clang_runtime)
  [[ -n $runtime ]] && packages+=("$runtime")
fi

missing=()
for p in "${packages[@]}"; do
  if ! installed "$p"; then missing+=("$p"); fi
done
missing_lean=()
for p in "${lean_packages[@]}"; do
  if ! installed "$p"; then missing_lean+=("$p"); fi
done

if [[ ${#missing[@]} -eq 0 && ${#missing_lean[@]} -eq 0 && -z $need_update ]]; then
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
# Without clang and package lists at first, clang's version is known now.
if [[ $what == all && -z $runtime ]]; then
  runtime=$(clang_runtime)
  if [[ -z $runtime ]]; then
    echo "install-deps.sh: cannot tell which clang the package clang installs" >&2
    exit 1
  fi
  missing+=("$runtime")
fi
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
fi
if [[ ${#missing_lean[@]} -gt 0 ]]; then
  echo "Installing without recommended packages: ${missing_lean[*]}"
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing_lean[@]}"
fi
