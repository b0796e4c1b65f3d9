#!/usr/bin/env bash
# Makes the Wine prefix that the Windows tests share ready before they run,
# so that its first-run cost falls on no single test and no two tests build
# it at once. Usage: wine_prefix.sh PREFIX [WINE]
set -uo pipefail
source "$(dirname "$0")/wine_env.sh" "$1" "${2:-wine}"
if ! wine_prefix_ready; then
  echo "FAIL: could not prepare the Wine prefix $WINEPREFIX"
  exit 1
fi
echo "ok: Wine prefix $WINEPREFIX ready ($("$wine" --version 2>/dev/null))"
