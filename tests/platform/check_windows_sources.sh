#!/usr/bin/env bash
# Compile-checks the Windows sources of the platform code with the mingw-w64 cross compiler.
# Usage: check_windows_sources.sh <src folder>; exits 77 (skipped) when the compiler is missing.
set -euo pipefail
src="$1"
compiler=x86_64-w64-mingw32-g++
if ! command -v "$compiler" >/dev/null; then
  echo "skipped: $compiler not found (package g++-mingw-w64-x86-64)"
  exit 77
fi
status=0
for source in "$src"/platform/windows/*.cpp; do
  echo "checking ${source#"$src"/}"
  "$compiler" -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -I"$src" "$source" || status=1
done
exit "$status"
