#!/usr/bin/env bash
# A build configured as a release is (without ORVANTA_FONTS_FROM_SOURCE) compiles in no folder
# of the machine it was built on to load fonts from: installed elsewhere, such a folder may be
# anyone's to fill. With the option on, as the presets have it, the source tree's fonts are read.
# Usage: release_fonts_test.sh <cmake> <source folder>
set -euo pipefail
cmake="$1"
source="$2"
build=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-release-fonts.XXXXXX")
trap 'rm -rf "$build"' EXIT

# Configures the build folder with the arguments given; prints the compile command of the file
# that loads the fonts.
style_command() {
  "$cmake" -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANTA_BENCH=OFF "$@" \
    >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; return 1; }
  grep -F '"command"' "$build/compile_commands.json" | grep -F "/src/ui/style.cpp"
}

status=0
release=$(style_command)
if [[ -z $release ]]; then
  echo "no compile command for src/ui/style.cpp"
  exit 1
fi
if [[ $release == *"$source/assets/fonts"* ]]; then
  echo "a release build reads the fonts from the source tree: $release"
  status=1
fi
development=$(style_command -DORVANTA_FONTS_FROM_SOURCE=ON)
if [[ $development != *"$source/assets/fonts"* ]]; then
  echo "with ORVANTA_FONTS_FROM_SOURCE on, the source tree's fonts are not read: $development"
  status=1
fi
exit "$status"
