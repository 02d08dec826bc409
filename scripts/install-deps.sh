#!/usr/bin/env bash
# Installs what building, running and testing Velmora needs on Debian 12.
# Usage: install-deps.sh [run|test]   (run: the program only; test: everything the suite uses)
set -euo pipefail
what=${1:-test}
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
APT="$SUDO apt-get -o DPkg::Lock::Timeout=300 install -y --no-install-recommends"

run_pkgs="build-essential cmake ninja-build pkg-config libx11-dev libxext-dev liblz4-dev liblodepng-dev libdeflate-dev
  fonts-dejavu-core libfreetype-dev libpng-dev zenity wmctrl x11-utils xdg-utils"
test_pkgs="$run_pkgs libgtest-dev libbenchmark-dev clang-14 libclang-rt-14-dev ccache file
  xvfb xauth xdotool x11-apps imagemagick jwm chromium
  ocl-icd-opencl-dev opencl-headers pocl-opencl-icd clinfo
  python3-numpy python3-opencv libjpeg-turbo-progs zlib1g-dev libfftw3-dev libtiff-dev
  gobjc++ libgnustep-gui-dev"
win_pkgs="g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64 wine wine64 wine32:i386
  googletest opencl-headers dpkg-dev"
i386_pkgs="qemu-user g++-multilib libx11-dev:i386 libxext-dev:i386 liblz4-dev:i386 liblodepng-dev:i386 libdeflate-dev:i386 libgtest-dev:i386 zlib1g-dev:i386"

missing() {
  local out=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || out="$out $p"
  done
  echo "$out"
}

if [ "$what" = run ]; then pkgs=$run_pkgs; else pkgs=$test_pkgs; fi
need=$(missing $pkgs)
if [ "$what" != run ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
    updated=""
  fi
  need="$need$(missing $i386_pkgs)$(missing $win_pkgs)"
fi
if [ -n "${need// /}" ]; then
  echo "Installing:$need"
  $SUDO apt-get -o DPkg::Lock::Timeout=300 update -qq
  $APT $need
fi

# The Windows builds compile LZ4, lodepng and libdeflate from their Debian source packages
# (Debian ships no Windows builds of them): a deb-src entry for the
# distribution's own archive, then the sources into a cache outside the tree.
if [ "$what" != run ]; then
  cache=${VELMORA_SOURCE_CACHE:-$HOME/.cache/velmora/deb-src}
  if ! ls "$cache"/lz4_*.orig.tar.* "$cache"/lodepng_*.orig.tar.* "$cache"/libdeflate_*.orig.tar.* >/dev/null 2>&1; then
    if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
      src=/etc/apt/sources.list.d/debian.sources
      # The first stanza (the main archive) again, as sources.
      awk 'BEGIN{RS="";ORS="\n\n"} NR==1{sub(/Types: deb/,"Types: deb-src"); print}' "$src" |
        $SUDO tee /etc/apt/sources.list.d/velmora-deb-src.sources >/dev/null
      $SUDO apt-get -o DPkg::Lock::Timeout=300 update -qq
    fi
    mkdir -p "$cache"
    (cd "$cache" && apt-get source --download-only lz4 lodepng libdeflate)
  fi
fi
