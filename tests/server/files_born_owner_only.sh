#!/usr/bin/env bash
# Every folder and file the server makes in its data folder is its owner's alone from the
# moment it exists: made with mode 0700 or 0600, never made looser and tightened afterwards
# (another user who opened it in between would keep reading it). The system calls are watched
# with strace, under an empty umask, for `serve` (the signing secret, the database) and
# `admin seed-demo` (the demo password).
# Usage: files_born_owner_only.sh <orvanta-devserver>
set -euo pipefail
server="$1"
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-born-owner-only.XXXXXX")
trap 'kill "${serving:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
data="$work/new/server"
umask 000

trace() { strace -f -qq -e trace=mkdir,mkdirat,open,openat,creat,chmod,fchmod,fchmodat -o "$@"; }

trace "$work/serve.trace" "$server" serve --data "$data" --port 0 >"$work/serve.out" 2>&1 &
serving=$!
for _ in $(seq 1 200); do
  grep -q '^listening ' "$work/serve.out" && break
  sleep 0.05
done
grep -q '^listening ' "$work/serve.out" || { cat "$work/serve.out"; exit 1; }
kill "$serving"
wait "$serving" || true
trace "$work/admin.trace" "$server" admin --data "$data" seed-demo >/dev/null

# Each path under the data folder as it is first made: a mkdir that succeeded, or an open with
# O_CREAT of a path not seen before. Then every chmod of anything there.
awk -v data="$data" '
  function pathOf(line) { match(line, /"[^"]*"/); return substr(line, RSTART + 1, RLENGTH - 2) }
  function modeOf(line) { match(line, /, 0[0-7]+\)/); return substr(line, RSTART + 2, RLENGTH - 3) }
  index($0, "\"" data) == 0 && !/fchmod\(/ { next }
  /mkdir(at)?\(/ && / = 0$/ {
    path = pathOf($0); if (!(path in seen)) { seen[path] = 1; if (modeOf($0) != "0700") bad = bad "\n" $0 }
    next
  }
  /O_CREAT/ && / = [0-9]+$/ {
    path = pathOf($0); if (!(path in seen)) { seen[path] = 1; if (modeOf($0) != "0600") bad = bad "\n" $0 }
    next
  }
  /chmod/ {
    mode = modeOf($0); if (mode != "0600" && mode != "0700") bad = bad "\n" $0
  }
  END {
    if (length(seen) < 5) { print "too few files made to judge: " length(seen); exit 1 }
    if (bad != "") { print "made open to others, even for a moment:" bad; exit 1 }
  }' "$work/serve.trace" "$work/admin.trace"
