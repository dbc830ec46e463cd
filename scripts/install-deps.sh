#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test the server.
# Does nothing (and prints nothing) when everything is already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang ccache
  libboost1.81-dev libboost-url1.81-dev libboost-json1.81-dev
  libctemplate-dev
  libsoci-dev libsqlite3-dev sqlite3 unixodbc unixodbc-dev odbcinst tdsodbc libsqliteodbc
  libcrypt-dev libssl-dev libcurl4-openssl-dev
  libspdlog-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  curl
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
