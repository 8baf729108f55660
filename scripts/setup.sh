#!/usr/bin/env bash
# Installs the Debian packages the shell and its tests need, when any is missing.
# Idempotent and non-interactive; run as root (or with sudo available).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libkeybinder-3.0-dev libx11-dev
  libasio-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libcurl4-openssl-dev libsodium-dev libssl-dev uuid-dev
  zlib1g-dev libbz2-dev libzstd-dev brotli libbrotli-dev libpcre2-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils imagemagick xclip dbus-daemon
  openbox
  minisign zip unzip bzip2 zstd python3 nodejs openssl
  clang libclang-rt-14-dev
  fonts-noto-cjk librsvg2-bin desktop-file-utils appstream xdg-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
