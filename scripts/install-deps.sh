#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test the server (nginx-light is the front
# server of the browser test of two instances), and the npm packages of the browser tests; with
# --bench, also what `make bench` loads and compares with (wrk, slowhttptest, Go for the reference
# servers, perf for profiles), with --scan the security scanners. Does nothing (and prints nothing)
# when everything is already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang ccache
  libboost1.81-dev libboost-url1.81-dev libboost-json1.81-dev
  libctemplate-dev
  libsoci-dev libsqlite3-dev sqlite3 unixodbc unixodbc-dev odbcinst tdsodbc libsqliteodbc
  libcrypt-dev libssl-dev libcurl4-openssl-dev
  libspdlog-dev libfmt-dev
  prometheus-cpp-dev
  libhiredis-dev redis-server
  libgtest-dev libgmock-dev libbenchmark-dev
  curl openssl
  chromium
  nginx-light
)
# `make bench` also loads the server with wrk and compares it with nginx (installed for every run:
# the browser test of two instances puts it in front of them) and Go servers (perf for profiles);
# bench/floods.sh floods it with slowhttptest.
for flag in "$@"; do
  case "$flag" in
    --bench) packages+=(wrk slowhttptest python3 golang-go linux-perf) ;;
    --scan) packages+=(sqlmap wapiti python3) ;;
    *) echo "unknown flag $flag (--bench, --scan)"; exit 2 ;;
  esac
done
# The browser tests run on the machine's Node.js; Debian's is the fallback where there is none.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if [[ ${#missing[@]} -gt 0 ]]; then
  echo "Installing missing packages: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# playwright-core for the browser tests and smtp-server for the e-mail tests, exactly as locked;
# playwright-core drives Debian's chromium and never downloads a browser of its own. npm records the installed tree in node_modules/.package-lock.json.
e2e="$(dirname "$0")/../tests/e2e"
if [[ ! -f "$e2e/node_modules/.package-lock.json" ||
      "$e2e/package-lock.json" -nt "$e2e/node_modules/.package-lock.json" ]]; then
  echo "Installing the browser test packages (npm ci in tests/e2e)"
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefix "$e2e" --no-audit --no-fund --loglevel=error
fi
