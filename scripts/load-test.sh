#!/usr/bin/env bash
# Loads running optimised servers on loopback with wrk (2 threads, 64 connections), and nginx
# (Debian's nginx-light, one worker per core) serving the same 4 KiB file in the same run.
# Usage: scripts/load-test.sh [BINARY ...]   (default build-release/tovarel)
# Several binaries (say, a checkout before a change and one after it) are loaded one after the
# other in each round, nginx last, so that all of them meet the same state of the machine. Each
# binary serves the app/ and public/ of the checkout it was built in (BINARY's folder's parent).
# ROUNDS (default 1) and SECONDS_PER_RUN (default 10) set the length of the run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds=${ROUNDS:-1}
seconds=${SECONDS_PER_RUN:-10}
binaries=()
for binary in "${@:-$root/build-release/tovarel}"; do
  binaries+=("$(realpath "$binary")")
done
command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk); skipping the load test"; exit 0; }
for binary in "${binaries[@]}"; do
  [[ -x "$binary" ]] || { echo "no $binary; run make build first"; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
head -c 4096 /dev/urandom | base64 -w 76 | head -c 4096 > "$work/bench-4k.txt"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Starts the n-th binary in a directory of its own with a signed-in customer; sets ports[n] and
# sessions[n].
ports=()
sessions=()
start_server() {
  local n=$1 binary=${binaries[$1]}
  local tree dir port jar csrf
  tree=$(dirname "$(dirname "$binary")")
  dir="$work/server-$n"
  mkdir -p "$dir"
  ln -s "$tree/app" "$tree/database" "$dir/"
  cp -r "$tree/public" "$dir/public"
  cp "$work/bench-4k.txt" "$dir/public/"
  printf 'AES_KEY=%s\n' "$(openssl rand -hex 16)" > "$dir/.env"
  (cd "$dir" && DB_PATH="$dir/load.db" "$binary" create-user --email load@example.com \
    --password 'Load-test-pass1!' --role User --first Load --last Test >/dev/null)
  port=$(free_port)
  (cd "$dir" && LISTEN_ADDR="127.0.0.1:$port" DB_PATH="$dir/load.db" exec "$binary" >"$dir/server.log" 2>&1) &
  pids+=($!)
  for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

  # A signed-in customer: the CSRF cookie from the sign-in page, then the form.
  jar="$dir/cookies"
  curl -s -c "$jar" -o /dev/null "http://127.0.0.1:$port/auth/login"
  csrf=$(awk '$6 == "csrf_token" { print $7 }' "$jar")
  curl -s -b "$jar" -c "$jar" -o /dev/null \
    --data-urlencode "username=load@example.com" --data-urlencode "password=Load-test-pass1!" \
    --data-urlencode "csrf_token=$csrf" "http://127.0.0.1:$port/auth/login"
  ports[n]=$port
  sessions[n]=$(awk '$6 == "session_id" { print $7 }' "$jar")
}

nginx_port=
start_nginx() {
  command -v nginx >/dev/null || return 0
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
  server { listen 127.0.0.1:$nginx_port; root $work; }
}
CONF
  nginx -c "$work/nginx.conf" -g 'daemon off;' &
  pids+=($!)
  for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/bench-4k.txt" && break; sleep 0.1; done
}

load() {
  local label=$1; shift
  echo "== $label"
  wrk -t2 -c64 -d"${seconds}s" "$@" | grep -E 'Latency|Requests/sec'
}

for n in "${!binaries[@]}"; do start_server "$n"; done
start_nginx
for round in $(seq "$rounds"); do
  ((rounds == 1)) || echo "#### round $round (load average $(cut -d' ' -f1 /proc/loadavg))"
  for n in "${!binaries[@]}"; do
    base="http://127.0.0.1:${ports[n]}"
    ((${#binaries[@]} == 1)) || echo "#### ${binaries[n]}"
    load "GET /customer/home without a session (303 refusal)" "$base/customer/home"
    load "GET /static/bench-4k.txt (4 KiB file)" "$base/static/bench-4k.txt"
    load "GET /customer/home signed in" -H "Cookie: session_id=${sessions[n]}" "$base/customer/home"
    load "GET /auth/login (page rendered from disk, CSRF cookie)" "$base/auth/login"
  done
  if [[ -n "$nginx_port" ]]; then
    load "nginx: the same 4 KiB file" "http://127.0.0.1:$nginx_port/bench-4k.txt"
  else
    echo "nginx is not installed (apt-get install nginx-light); no reference figure"
  fi
done
