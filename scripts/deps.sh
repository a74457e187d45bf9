#!/usr/bin/env bash
# Installs the Debian packages Jubilo needs to build, run and test.
# Quick when everything is already there: dpkg is asked first, apt only when needed.
set -euo pipefail

build_pkgs=(cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
  qt6-httpserver-dev qt6-websockets-dev libqrencode-dev
  libmpg123-dev libout123-0 mpg123 libasound2-dev sox lame fonts-dejavu-core
  qt6-qpa-plugins libxcb-cursor0 pulseaudio-utils libtag1-dev
  libasound2-plugins libebur128-dev libpulse-dev)
test_pkgs=(pulseaudio pipewire pipewire-pulse wireplumber xvfb jwm xdotool x11-utils imagemagick alsa-utils
  desktop-file-utils xdg-utils appstream dpkg-dev lintian dbus playerctl
  clang-14 libclang-rt-14-dev chromium chromium-driver python3-selenium zbar-tools
  snapserver snapclient)
bench_pkgs=(python3-mutagen hyperfine valgrind mpv audacious qmmp vlc-bin vlc-plugin-base)

want=("${build_pkgs[@]}")
case "${1:-}" in
  --test) want+=("${test_pkgs[@]}") ;;
  --bench) want+=("${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
