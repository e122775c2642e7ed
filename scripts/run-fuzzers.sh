#!/usr/bin/env bash
# Runs every libFuzzer binary of a fuzz build for a fixed time, starting from
# its committed seed corpus. Usage: run-fuzzers.sh BUILD_DIR SECONDS
set -euo pipefail

build=$1
seconds=$2
found=0
failed=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

while IFS= read -r marker; do
  binary=${marker%.corpus}
  name=$(basename "$binary")
  corpus=$(head -n 1 "$marker")
  [ -x "$binary" ] || continue
  found=$((found + 1))
  # New inputs go to a scratch folder; the committed corpus is only read.
  mkdir -p "$work/$name"
  echo "fuzz: $name for ${seconds}s"
  if ! "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$work/$name-" "$work/$name" "$corpus" >"$work/$name.log" 2>&1; then
    failed=$((failed + 1))
    echo "fuzz: $name FAILED"
    tail -n 60 "$work/$name.log"
    for artifact in "$work/$name-"*; do
      [ -f "$artifact" ] && { echo "crash input (base64):"; base64 "$artifact" | head -c 4000; echo; }
    done
  else
    tail -n 2 "$work/$name.log"
  fi
done < <(find "$build" -name '*.corpus' -type f | sort)

if [ "$found" -eq 0 ]; then
  echo "fuzz: no fuzz targets found in $build"
  exit 1
fi
echo "fuzz: $((found - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
