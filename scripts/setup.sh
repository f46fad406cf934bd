#!/usr/bin/env bash
# Installs what the build, the tests and the editor need (Debian 12). Idempotent.
set -euo pipefail

packages=(
  build-essential cmake ccache pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libboost-dev libtinyxml-dev libpolyclipping-dev uuid-dev
  libfcl-dev libeigen3-dev libccd-dev libcgal-dev libgdal-dev admesh libadmesh-dev
  libocct-foundation-dev libocct-modeling-data-dev libocct-modeling-algorithms-dev libomp-dev
  libwxgtk3.2-dev libgtk-3-dev wx3.2-i18n libgl1-mesa-dev libglu1-mesa-dev libgl-dev libosmesa6-dev
  xvfb xauth imagemagick locales
  clang libclang-rt-14-dev
  linuxcnc-uspace
  libgdal-dev
  libopenvdb-dev libboost-iostreams-dev zlib1g-dev
)

sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi

# Tests check that number text keeps "." under a locale whose decimal point is ",".
ensure_german_locale() {
  locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' && return 0
  $sudo_cmd localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "setup: could not make de_DE.UTF-8; locale tests will be skipped" >&2
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  ensure_german_locale
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
$sudo_cmd apt-get update -qq
$sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
ensure_german_locale
