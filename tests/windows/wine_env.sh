# Sourced by the Wine scripts here: one prefix of the build's own, no
# display (dialogs return at once), no debug channels, no first-run
# installers or desktop menu entries.
# Usage: source wine_env.sh PREFIX [WINE]
export WINEPREFIX=$1
wine=${2:-wine}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

# True when the prefix exists and was set up from this Wine's wine.inf, so
# that starting a program in it does not first rebuild it.
wine_prefix_current() {
  [[ -f $WINEPREFIX/system.reg && -f $WINEPREFIX/.update-timestamp ]] || return 1
  local inf stamp
  stamp=$(<"$WINEPREFIX/.update-timestamp")
  stamp=${stamp%%[[:space:]]*}  # Wine writes it with a CRLF ending
  for inf in /usr/share/wine/wine.inf /usr/local/share/wine/wine.inf; do
    [[ -f $inf && $stamp == "$(stat -c %Y "$inf")" ]] && return 0
  done
  return 1
}

# Builds or updates the prefix and waits until every Wine process of it has
# ended. The first run in a new prefix takes tens of seconds.
wine_prefix_ready() {
  wine_prefix_current && return 0
  mkdir -p "$WINEPREFIX"
  timeout -k 10 300 "$wine" wineboot -u </dev/null >/dev/null 2>&1 || return 1
  if command -v wineserver >/dev/null; then
    timeout -k 5 60 wineserver -w || true
  fi
  [[ -f $WINEPREFIX/system.reg ]]
}
