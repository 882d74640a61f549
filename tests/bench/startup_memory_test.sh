#!/usr/bin/env bash
# The shell benchmark's script measures the programs of the build folder it is given, named by
# an absolute path, and leaves that folder as it was: no build, no configure. The folder here
# holds stand-ins whose probe reports the same figures for both programs.
# Usage: startup_memory_test.sh <bench/shell/startup_memory>
set -euo pipefail
script="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

build="$work/build"
mkdir -p "$build/src/shell" "$build/bench/shell"
printf '#!/bin/sh\nexit 0\n' >"$build/src/shell/orvanta"
printf '#!/bin/sh\nexit 0\n' >"$build/bench/shell/tray_baseline"
printf '#!/bin/sh\necho 100\n' >"$build/bench/shell/launch_probe"
# The fixture names its backend, then serves until it is ended.
printf '#!/bin/sh\necho http://127.0.0.1:1/\nexec sleep 60\n' >"$build/bench/shell/signed_in_fixture"
chmod +x "$build/src/shell/orvanta" "$build/bench/shell/tray_baseline" \
  "$build/bench/shell/launch_probe" "$build/bench/shell/signed_in_fixture"
listing() { find "$build" -printf '%p %s %T@\n' | sort; }
before="$(listing)"

output="$(cd "$work" && "$script" "$build" 1)"
echo "$output"
grep -qx 'startup_to_mapped_ratio 1.00 x' <<<"$output"
grep -qx 'rss_window_hidden_ratio 1.00 x' <<<"$output"
grep -qx 'signed_in_10k_rss_ratio 1.00 x' <<<"$output"
grep -qx 'signed_in_10k_startup_to_mapped_ratio 1.00 x' <<<"$output"
grep -qx 'signed_in_10k_wakeups_per_min_idle 100 /min' <<<"$output"
grep -qx 'heavy_100k_download_to_restart_ratio 1.000 x' <<<"$output"
if [[ "$(listing)" != "$before" ]]; then
  echo "the build folder changed" >&2
  exit 1
fi
