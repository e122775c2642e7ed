#!/usr/bin/env bash
# Builds the Tavisk plug-in bundle and the command-line host tavisk-host, then
# renders an example song through the plug-in with audible settings (notes up
# to 30 ms late, velocities up to 25 steps off, seed 7) and prints the
# summary and where the rendered file is.
#
# TAVISK_BUILD_DIR chooses the build folder (default: build/example in the
# repository); the rendered file goes into its "rendered" folder.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVISK_BUILD_DIR:-"$root/build/example"}
song=chord_progression

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVISK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tavisk_bundle tavisk-host -j "$(nproc)"

mkdir -p "$build/rendered"
output="$build/rendered/${song}_tavisk.mid"
echo
"$build/tools/host/tavisk-host" render "$build/Tavisk.vst3" "$root/examples/$song.mid" "$output" \
  --set tavisk.timing=0.6 --set tavisk.velocityRand=0.8 --set tavisk.seed=7
echo
echo "rendered file: $output"
