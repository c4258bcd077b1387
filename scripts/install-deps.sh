#!/usr/bin/env bash
# Installs every Debian 12 package the receiver needs to build, run and test.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

packages=(
  # build and tests
  g++ cmake ninja-build lld pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libsodium-dev libsecret-1-dev libicu-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libx11-dev
  # test services: loopback HTTPS, keyring in a private D-Bus session, a display, update signatures
  libcpp-httplib-dev openssl gnome-keyring dbus dbus-x11 xvfb xauth minisign
  # the end-to-end tests press the window's controls over the accessibility bus
  at-spi2-core libatspi2.0-dev libxtst-dev
  # checks the sign-in entry the receiver writes
  desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
