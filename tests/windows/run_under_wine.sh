#!/usr/bin/env bash
# Runs the Windows test program under Wine in a fresh prefix of its own.
# Usage: run_under_wine.sh <program.exe> <prefix folder> [program arguments...]
# Exits 77 (skipped) when Wine or the program is missing.
set -euo pipefail
program="$1"
export WINEPREFIX="$2"
shift 2

# Debian's wine64 package installs its loader outside PATH; the wine package adds /usr/bin/wine.
wine=$(command -v wine || command -v wine64 || true)
if [[ -z "$wine" && -x /usr/lib/wine/wine64 ]]; then wine=/usr/lib/wine/wine64; fi
if [[ -z "$wine" ]]; then
  echo "skipped: wine not found (package wine64)"
  exit 77
fi
if [[ ! -f "$program" ]]; then
  echo "skipped: $program was not built (needs x86_64-w64-mingw32-g++-posix," \
    "package g++-mingw-w64-x86-64-posix)"
  exit 77
fi
wineserver=$(command -v wineserver || echo "$(dirname "$wine")/wineserver")

export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine's X11 driver stays off: the tests' hotkeys would grab keys of the user's desktop.
unset DISPLAY WAYLAND_DISPLAY

rm -rf "$WINEPREFIX"
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
"$wine" "$program" "$@"
