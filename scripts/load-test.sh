#!/usr/bin/env bash
# Loads running optimised servers on loopback with wrk (2 threads, 64 connections), beside the
# references of bench/README.md in the same run: nginx (Debian's nginx-light, one worker per core,
# sendfile on) serving the same 4 KiB file and the same bytes as the 20-row pay-history JSON, and
# a plain Go net/http server (bench/reference/home_server) answering the same 303 and doing the
# signed-in home page's work. Then the sign-in burst: 16 clients signing in with the right
# password beside a 303 probe (bench/reference/sign_in_load), against cores x the single-core
# bcrypt rate (bench/bcrypt_rate, from the first binary's build) measured beside each burst.
# Usage: scripts/load-test.sh [BINARY ...]   (default build-release/tovarel)
# In each round every path is loaded on each binary (say, a checkout before a change and one after
# it) and then at once on its reference, so that all of them meet the same state of the machine.
# Each binary serves the app/ and public/ of the checkout it was built in (BINARY's folder's
# parent).
# ROUNDS (default 3) and SECONDS_PER_RUN (default 5) set the length of the run; the table gives
# the median of the rounds, and for each ratio the median of the rounds' ratios. The table of the first binary is also written into bench/README.md
# (REFERENCES_README=path elsewhere, or empty to leave it alone). SIGN_IN_SECONDS (default 10,
# 0 to skip) sets the sign-in burst's length.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds=${ROUNDS:-3}
seconds=${SECONDS_PER_RUN:-5}
sign_in_seconds=${SIGN_IN_SECONDS:-10}
readme=${REFERENCES_README-$root/bench/README.md}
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
password='Load-test-pass1!'
sign_in_clients=16

# Starts the n-th binary in a directory of its own with a signed-in customer who has 20 confirmed
# payments, and 16 more accounts for the sign-in burst; sets ports[n] and sessions[n].
ports=()
sessions=()
start_server() {
  local n=$1 binary=${binaries[$1]}
  local tree dir port jar csrf user_id
  tree=$(dirname "$(dirname "$binary")")
  dir="$work/server-$n"
  mkdir -p "$dir"
  ln -s "$tree/app" "$tree/database" "$dir/"
  cp -r "$tree/public" "$dir/public"
  cp "$work/bench-4k.txt" "$dir/public/"
  printf 'AES_KEY=%s\n' "$(openssl rand -hex 16)" > "$dir/.env"
  for user in load $(seq -f 'load%g' 0 $((sign_in_clients - 1))); do
    (cd "$dir" && DB_PATH="$dir/load.db" "$binary" create-user --email "$user@example.com" \
      --password "$password" --role User --first Load --last Test >/dev/null)
  done
  user_id=$(sqlite3 "$dir/load.db" "SELECT Id FROM Users WHERE Username = 'load@example.com'")
  for i in $(seq 20); do
    sqlite3 "$dir/load.db" "INSERT INTO PayHistories VALUES (lower(hex(randomblob(16))),
      '2026-12-16T04:$(printf %02d "$i"):00Z', $((i * 1250)).5, '+3706$(printf %05d "$i")', '$user_id')"
  done
  port=$(free_port)
  (cd "$dir" && LISTEN_ADDR="127.0.0.1:$port" DB_PATH="$dir/load.db" exec "$binary" >"$dir/server.log" 2>&1) &
  pids+=($!)
  for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

  # A signed-in customer: the CSRF cookie from the sign-in page, then the form.
  jar="$dir/cookies"
  curl -s -c "$jar" -o /dev/null "http://127.0.0.1:$port/auth/login"
  csrf=$(awk '$6 == "csrf_token" { print $7 }' "$jar")
  curl -s -b "$jar" -c "$jar" -o /dev/null \
    --data-urlencode "username=load@example.com" --data-urlencode "password=$password" \
    --data-urlencode "csrf_token=$csrf" "http://127.0.0.1:$port/auth/login"
  ports[n]=$port
  sessions[n]=$(awk '$6 == "session_id" { print $7 }' "$jar")
  cookies[n]="session_id=${sessions[n]}; csrf_token=$csrf"
}
cookies=()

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
  sendfile on;
  types { text/plain txt; application/json json; }
  client_body_temp_path $work; proxy_temp_path $work; fastcgi_temp_path $work;
  uwsgi_temp_path $work; scgi_temp_path $work;
  server { listen 127.0.0.1:$nginx_port; root $work; }
}
CONF
  nginx -c "$work/nginx.conf" -g 'daemon off;' &
  pids+=($!)
  for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/bench-4k.txt" && break; sleep 0.1; done
}

# The Go reference, built here from bench/reference with Debian's Go: no modules, no network.
go_port=
go_session=go-reference-session
start_go() {
  command -v go >/dev/null || return 0
  (cd "$root/bench/reference" &&
    GO111MODULE=off GOPROXY=off GOFLAGS= GOPATH="$work/gopath" GOCACHE="$work/gocache" \
      go build -o "$work/home_server" ./home_server &&
    GO111MODULE=off GOPROXY=off GOFLAGS= GOPATH="$work/gopath" GOCACHE="$work/gocache" \
      go build -o "$work/sign_in_load" ./sign_in_load)
  go_port=$(free_port)
  "$work/home_server" -listen "127.0.0.1:$go_port" -templates "$root/bench/reference/templates" \
    -session "$go_session" &
  pids+=($!)
  for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$go_port/customer/home" && break; sleep 0.1; done
}

# One wrk run: prints its figures and appends "label requests/s p99-ms" to the results.
results="$work/results"
load() {
  local label=$1; shift
  local out
  out=$(wrk -t2 -c64 -d"${seconds}s" --latency "$@")
  echo "== $label"
  grep -E '^ +(Latency|99%)|Requests/sec|Non-2xx' <<<"$out" || true
  awk -v label="$label" '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    $1 == "99%" { p99 = ms($2) }
    $1 == "Requests/sec:" { rps = $2 }
    END { printf "%s\t%s\t%s\n", label, rps, p99 }' <<<"$out" >>"$results"
}

for n in "${!binaries[@]}"; do start_server "$n"; done
start_nginx
start_go
if [[ -n "$nginx_port" ]]; then
  # The same bytes as the pay-history listing, for nginx to serve as a file.
  curl -s -H "Cookie: ${cookies[0]}" -o "$work/pay-history.json" \
    "http://127.0.0.1:${ports[0]}/admin/get-pay-histories"
fi
# Each path runs beside its reference, one right after the other, so that both meet the same state
# of the machine: its speed swings by a fifth and more from one minute to the next.
for round in $(seq "$rounds"); do
  echo "#### round $round (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  for n in "${!binaries[@]}"; do load "$n 303" "http://127.0.0.1:${ports[n]}/customer/home"; done
  [[ -z "$go_port" ]] || load "go 303" "http://127.0.0.1:$go_port/customer/home"
  for n in "${!binaries[@]}"; do load "$n static" "http://127.0.0.1:${ports[n]}/static/bench-4k.txt"; done
  [[ -z "$nginx_port" ]] || load "nginx static" "http://127.0.0.1:$nginx_port/bench-4k.txt"
  for n in "${!binaries[@]}"; do
    load "$n home" -H "Cookie: session_id=${sessions[n]}" "http://127.0.0.1:${ports[n]}/customer/home"
  done
  [[ -z "$go_port" ]] ||
    load "go home" -H "Cookie: session_id=$go_session" "http://127.0.0.1:$go_port/customer/home"
  for n in "${!binaries[@]}"; do
    load "$n json" -H "Cookie: ${cookies[n]}" "http://127.0.0.1:${ports[n]}/admin/get-pay-histories"
  done
  [[ -z "$nginx_port" ]] || load "nginx json" "http://127.0.0.1:$nginx_port/pay-history.json"
  for n in "${!binaries[@]}"; do load "$n login" "http://127.0.0.1:${ports[n]}/auth/login"; done
done
[[ -n "$nginx_port" ]] || echo "nginx is not installed (apt-get install nginx-light); no reference figure"
[[ -n "$go_port" ]] || echo "Go is not installed (apt-get install golang-go); no reference figure"

# The sign-in burst, each binary in turn, beside cores x the single-core bcrypt rate measured
# right before and right after it (the mean of the two), and beside bcrypt run alone on every core
# at once.
bcrypt_rate=$(dirname "${binaries[0]}")/bench/bcrypt_rate
bcrypt_single() {
  local single
  single=$("$bcrypt_rate" 3 | awk '{ print $(NF-1) }')
  echo "== bcrypt, one thread: $single checks/s; $(nproc) cores"
  echo -e "$1 bcrypt\t$single\t" >>"$results"
}
if ((sign_in_seconds > 0)) && [[ -x "$bcrypt_rate" && -n "$go_port" ]]; then
  every_core=$(for _ in $(seq "$(nproc)"); do "$bcrypt_rate" 3 & done | awk '{ s += $(NF-1) } END { print s }')
  echo "== bcrypt on every core at once: $every_core checks/s"
  echo -e "bcrypt every core\t$every_core\t" >>"$results"
  for n in "${!binaries[@]}"; do
    bcrypt_single "$n"
    echo "== sign-in burst: ${binaries[n]} (load average $(cut -d' ' -f1-3 /proc/loadavg))"
    "$work/sign_in_load" -base "http://127.0.0.1:${ports[n]}" -user 'load%d@example.com' \
      -password "$password" -clients "$sign_in_clients" -seconds "$sign_in_seconds" |
      tee "$work/sign-in-$n"
    awk -v n="$n" '{ printf "%s %s\t%s\t\n", n, $1, $2 }' "$work/sign-in-$n" >>"$results"
    bcrypt_single "$n"
  done
fi

# The table: medians of the rounds, and each path against its reference.
table=$(python3 - "$results" "$(nproc)" "${binaries[@]}" <<'PY'
import statistics, sys
rows, cores, binaries = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
figures = {}
for line in open(rows):
    label, rps, p99 = (line.rstrip("\n").split("\t") + ["", ""])[:3]
    figures.setdefault(label, []).append((float(rps) if rps else None, float(p99) if p99 else None))
def median(label, i=0):
    values = [f[i] for f in figures.get(label, []) if f[i] is not None]
    return statistics.median(values) if values else None
def fmt(v, unit=""):
    return "-" if v is None else (f"{v:,.0f}{unit}" if v >= 100 else f"{v:.2f}{unit}")
paths = [("303", "303 refusal without a session", "go 303", "Go net/http", 1.5),
         ("static", "4 KiB static file", "nginx static", "nginx", 0.9),
         ("home", "signed-in home page", "go home", "Go net/http + html/template", 4.0),
         ("json", "pay-history JSON (20 rows)", "nginx json", "nginx, the same bytes", 0.3)]
for n, binary in enumerate(binaries):
    print(f"Binary: {binary}\n")
    print("| Path | req/s | p99 | Reference | req/s | p99 | Ratio | Goal |")
    print("|---|---|---|---|---|---|---|---|")
    for key, name, ref, ref_name, goal in paths:
        ours, theirs = median(f"{n} {key}"), median(ref)
        # The median of the rounds' ratios: each round's pair ran back to back.
        pairs = list(zip(figures.get(f"{n} {key}", []), figures.get(ref, [])))
        ratios = [o[0] / t[0] for o, t in pairs if o[0] and t[0]]
        ratio = f"{statistics.median(ratios):.2f}x" if ratios else "-"
        print(f"| {name} | {fmt(ours)} | {fmt(median(f'{n} {key}', 1), ' ms')} | {ref_name} | "
              f"{fmt(theirs)} | {fmt(median(ref, 1), ' ms')} | {ratio} | >= {goal}x |")
    login = median(f"{n} login")
    print(f"| sign-in page (rendered, CSRF cookie) | {fmt(login)} | {fmt(median(f'{n} login', 1), ' ms')} | | | | | |")
    single, rate = median(f"{n} bcrypt"), median(f"{n} sign_in_rate")
    if single and rate:
        alone, burst = median(f"{n} probe_alone_p99_ms"), median(f"{n} probe_burst_p99_ms")
        every_core = median("bcrypt every core")
        print(f"| sign-in, right password, 16 clients | {rate:.1f}/s | | {cores} cores x {single:.1f} "
              f"bcrypt/s | {cores * single:.1f}/s | | {rate / (cores * single):.2f}x | >= 0.9x |")
        if every_core:
            print(f"| the same, against bcrypt alone on every core at once | | | | "
                  f"{every_core:.1f}/s | | {rate / every_core:.2f}x | |")
        print(f"| 303 probe p99 during the burst / alone | | {burst:.2f} / {alone:.2f} ms | | | | "
              f"{burst / alone:.2f}x | <= 1.5x |")
    print()
PY
)
echo "$table"
if [[ -n "$readme" && -f "$readme" ]]; then
  machine="$(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), $(uname -r)"
  section=$(printf '%s\n\nMeasured %s on %s; load average %s; wrk -t2 -c64, %s rounds of %s s, each path beside its reference; medians, and the median of the ratios of the rounds.\n\n%s\n' \
    '<!-- references: written by scripts/load-test.sh -->' "$(date -u '+%Y-%m-%d %H:%M UTC')" \
    "$machine" "$(cut -d' ' -f1-3 /proc/loadavg)" "$rounds" "$seconds" \
    "$(sed -n '/^|/,$p' <<<"$table" | sed '/^Binary:/,$d')")
  python3 - "$readme" "$section" <<'PY'
import sys
path, section = sys.argv[1], sys.argv[2]
text = open(path).read()
begin, end = "<!-- references: written by scripts/load-test.sh -->", "<!-- references: end -->"
start, stop = text.find(begin), text.find(end)
if start < 0 or stop < 0:
    sys.exit(f"{path} has no references section")
open(path, "w").write(text[:start] + section + "\n" + text[stop:])
PY
  echo "(written into $readme)"
fi
