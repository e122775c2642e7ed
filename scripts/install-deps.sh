#!/usr/bin/env bash
# Installs what building and testing Tavisk needs on a Debian machine.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  g++ clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libcurl4-openssl-dev libarchive-dev libcpp-httplib-dev
  python3 openssl zip unzip ca-certificates locales
  ardour
  chromium
  xvfb x11-utils xdotool libwebkit2gtk-4.1-dev libx11-dev
)
# The editor page's tests run on node and npm; a machine that already has them
# (from another source) keeps its own.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${packages[@]}"

# A locale with a comma as decimal separator, so the tests can show that
# number parsing ignores the process locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  "${as_root[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "install-deps: could not generate de_DE.UTF-8; the locale test will be skipped"
fi
