#!/usr/bin/env bash
# Installs the Debian packages that are missing: what the door and the sysop
# tool need to build and run, and with --tests also what only the tests
# need. binkd is one of those: on a systemd machine Debian's package starts
# the mailer as a daemon when installed, which a sysop who only plays must
# not get.
set -euo pipefail
# zlib's libz.a: the static libtelnet the programs are linked with needs it.
packages=(cmake make g++ libtelnet-dev zlib1g-dev)
if [ "${1:-}" = "--tests" ]; then
  # GoogleTest, the terminal emulator the console's tests read a pty with,
  # the mailer of the league's end-to-end test, and the browser and the
  # Python the web bulletin is opened and parsed with.
  packages+=(libgtest-dev libvterm-dev pkg-config binkd chromium python3)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi
