#!/usr/bin/env bash
# Mixed load on a running optimised server for MIXED_MINUTES (default 10): signed-in home pages
# (200/s), pay-history JSON (100/s) and sign-ins (2/s) beside 1,000 live pages (WebSockets, one
# account each) receiving a broadcast every second (bench/reference/mixed_load). Prints the p99 of
# each kind and the server's resident memory after the warm-up (a tenth of the run) and at the end.
# Not part of the default `make bench`: run it with `make bench MIXED_LOAD=1`, or alone:
# Usage: scripts/mixed-load.sh [BINARY]   (default build-release/tovarel)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
binary=$(realpath "${1:-$root/build-release/tovarel}")
minutes=${MIXED_MINUTES:-10}
pages=${MIXED_PAGES:-1000}
password='Load-test-pass1!'
command -v go >/dev/null || { echo "Go is not installed (apt-get install golang-go); skipping the mixed load"; exit 0; }
[[ -x "$binary" ]] || { echo "no $binary; run make build first"; exit 1; }

work=$(mktemp -d)
server=
cleanup() {
  [[ -n "$server" ]] && kill "$server" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
(cd "$root/bench/reference" && GO111MODULE=off GOPROXY=off GOFLAGS= GOPATH="$work/gopath" \
  GOCACHE="$work/gocache" go build -o "$work/mixed_load" ./mixed_load)

tree=$(dirname "$(dirname "$binary")")
ln -s "$tree/app" "$tree/database" "$work/"
cp -r "$tree/public" "$work/public"
printf 'AES_KEY=%s\n' "$(openssl rand -hex 16)" > "$work/.env"
db="$work/load.db"
(cd "$work" && DB_PATH="$db" "$binary" create-user --email load@example.com --password "$password" \
  --role User --first Load --last Test >/dev/null)
# The other accounts share the first one's password hash: 1,016 bcrypt hashes would take minutes.
python3 - "$pages" <<'PY' | sqlite3 "$db"
import sys, uuid
pages = int(sys.argv[1])
names = [f"page{i}@example.com" for i in range(pages)] + [f"signin{i}@example.com" for i in range(16)]
print("BEGIN;")
for name in names:
    print(f"INSERT INTO Users (Id, DateCreated, Username, Password, Status, Role, FirstName, LastName, Email) "
          f"SELECT '{uuid.uuid4()}', DateCreated, '{name}', Password, Status, Role, FirstName, LastName, "
          f"'{name}' FROM Users WHERE Username = 'load@example.com';")
user = "(SELECT Id FROM Users WHERE Username = 'load@example.com')"
for i in range(20):
    print(f"INSERT INTO PayHistories VALUES ('{uuid.uuid4()}', '2026-12-16T04:{i:02d}:00Z', {i * 1250}.5, "
          f"'+3706{i:05d}', {user});")
print("COMMIT;")
PY
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
(cd "$work" && LISTEN_ADDR="127.0.0.1:$port" DB_PATH="$db" exec "$binary" >"$work/server.log" 2>&1) &
server=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
echo "== mixed load, $minutes min, $pages live pages (load average $(cut -d' ' -f1-3 /proc/loadavg))"
echo "resident after start: $(awk '/VmRSS/ { printf "%.1f MiB", $2 / 1024 }' "/proc/$server/status")"
ulimit -n "$(ulimit -Hn)"
"$work/mixed_load" -base "http://127.0.0.1:$port" -pid "$server" -user load@example.com \
  -page-user 'page%d@example.com' -sign-in-user 'signin%d@example.com' -password "$password" \
  -minutes "$minutes" -pages "$pages"
echo "(load average at the end $(cut -d' ' -f1-3 /proc/loadavg))"
