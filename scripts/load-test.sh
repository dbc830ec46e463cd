#!/usr/bin/env bash
# Loads a running optimised server on loopback with wrk: 64 connections, 10 seconds per path, and
# nginx (Debian's nginx-light, one worker per core) serving the same 4 KiB file in the same run.
# Usage: scripts/load-test.sh [BINARY]   (default build-release/tovarel)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
binary=$(realpath "${1:-$root/build-release/tovarel}")
command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk); skipping the load test"; exit 0; }
[[ -x "$binary" ]] || { echo "no $binary; run make build first"; exit 1; }

work=$(mktemp -d)
ln -s "$root/app" "$root/database" "$work/"
cp -r "$root/public" "$work/public"
head -c 4096 /dev/urandom | base64 -w 76 | head -c 4096 > "$work/public/bench-4k.txt"
printf 'AES_KEY=%s\n' "$(openssl rand -hex 16)" > "$work/.env"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

(cd "$work" && DB_PATH="$work/load.db" "$binary" create-user --email load@example.com \
  --password 'Load-test-pass1' --role User --first Load --last Test >/dev/null)
(cd "$work" && LISTEN_ADDR="127.0.0.1:$port" DB_PATH="$work/load.db" exec "$binary" >"$work/server.log" 2>&1) &
pids+=($!)
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

# A signed-in customer: the CSRF cookie from the sign-in page, then the form.
jar="$work/cookies"
curl -s -c "$jar" -o /dev/null "http://127.0.0.1:$port/auth/login"
csrf=$(awk '$6 == "csrf_token" { print $7 }' "$jar")
curl -s -b "$jar" -c "$jar" -o /dev/null \
  --data-urlencode "username=load@example.com" --data-urlencode "password=Load-test-pass1" \
  --data-urlencode "csrf_token=$csrf" "http://127.0.0.1:$port/auth/login"
session=$(awk '$6 == "session_id" { print $7 }' "$jar")

load() {
  local label=$1; shift
  echo "== $label"
  wrk -t2 -c64 -d10s "$@" | grep -E 'Latency|Requests/sec'
}

load "GET /customer/home without a session (303 refusal)" "http://127.0.0.1:$port/customer/home"
load "GET /static/bench-4k.txt (4 KiB file)" "http://127.0.0.1:$port/static/bench-4k.txt"
load "GET /customer/home signed in" -H "Cookie: session_id=$session" \
  "http://127.0.0.1:$port/customer/home"
load "GET /auth/login (page rendered from disk, CSRF cookie)" "http://127.0.0.1:$port/auth/login"

if command -v nginx >/dev/null; then
  nginx_port=$(free_port)
  cat > "$work/nginx.conf" <<CONF
worker_processes $(nproc);
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work; proxy_temp_path $work; fastcgi_temp_path $work;
  uwsgi_temp_path $work; scgi_temp_path $work;
  server { listen 127.0.0.1:$nginx_port; root $work/public; }
}
CONF
  nginx -c "$work/nginx.conf" -g 'daemon off;' &
  pids+=($!)
  for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/bench-4k.txt" && break; sleep 0.1; done
  load "nginx: the same 4 KiB file" "http://127.0.0.1:$nginx_port/bench-4k.txt"
else
  echo "nginx is not installed (apt-get install nginx-light); no reference figure"
fi
