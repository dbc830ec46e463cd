#!/usr/bin/env bash
# Loads a running optimised server on loopback with wrk (Debian package "wrk"): 64 connections,
# 10 seconds per path. Usage: scripts/load-test.sh [BINARY]   (default build-release/tovarel)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
binary=$(realpath "${1:-$root/build-release/tovarel}")
command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk); skipping the load test"; exit 0; }
[[ -x "$binary" ]] || { echo "no $binary; run make build first"; exit 1; }

work=$(mktemp -d)
ln -s "$root/app" "$root/public" "$root/database" "$work/"
printf 'AES_KEY=%s\n' "$(openssl rand -hex 16)" > "$work/.env"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
(cd "$work" && LISTEN_ADDR="127.0.0.1:$port" DB_PATH="$work/load.db" exec "$binary" >"$work/server.log" 2>&1) &
server=$!
trap 'kill $server 2>/dev/null || true; wait $server 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

for path in / /auth/login /static/css/site.css; do
  echo "== GET $path"
  wrk -t2 -c64 -d10s "http://127.0.0.1:$port$path" | grep -E 'Latency|Requests/sec'
done
