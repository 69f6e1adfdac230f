#!/usr/bin/env bash
# Installs the Debian packages otk needs and that are missing.
#   scripts/deps.sh build   what building needs
#   scripts/deps.sh test    that, plus what the tests and benchmarks use
set -euo pipefail

build_pkgs=(g++ cmake ninja-build pkg-config nettle-dev libutf8proc-dev
  libmd4c-dev libsystemd-dev python3)
test_pkgs=(libgtest-dev libgmock-dev libargon2-dev oathtool argon2 hyperfine python3 python3-cryptography
  python3-argon2 python3-nacl python3-dbus python3-gi dbus-daemon dbus-bin gnome-keyring libsecret-tools
  groff-base man-db
  clang libclang-rt-14-dev libbenchmark-dev dpkg-dev file bash-completion util-linux time
  zsh fish faketime python3-qrcode zbar-tools python3-pil python3-pyzbar lintian
  7zip zip gnupg python3-pykeepass)

want=("${build_pkgs[@]}")
if [[ "${1:-build}" == test ]]; then
  want+=("${test_pkgs[@]}")
fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi
echo "installing Debian packages: ${missing[*]}" >&2
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# apt's progress goes to standard error, so that callers' own output stays clean.
"${sudo[@]}" apt-get update -q >&2
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
