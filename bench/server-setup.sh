# Sourced by bench/floods.sh and bench/soak.sh: the optimised server of BUILD, started in a
# directory of its own with a fresh SQLite database whose accounts are seeded beside the one that
# create-user makes, and the clients of bench/flood_client.cpp.
#   server_setup BUILD      checks the tools, makes $work (removed on exit with every pid in
#                           $pids) and the server's directory and database, with these accounts:
#                           flood@example.com (create-user), burst1..16@example.com with the same
#                           bcrypt hash (the real cost), and PAGES page1..N@example.com with a hash
#                           of cost 4, so that signing in thousands of pages takes seconds, not
#                           half an hour of bcrypt; all with the password $password.
#   server_start            starts it on a free loopback port ($port, $server)
#   rss_kib, fd_count       the server's resident memory and open files now
#   socket_count, other_files  its open sockets, and its other open files by name
# Settings: PAGES (seeded page accounts), LISTING_ROWS (pay history rows of flood@example.com).
password='Flood-test-pass1!'
notify_token=$(openssl rand -hex 16)
pids=()

server_setup() {
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  build="$(realpath "$1")"
  binary="$build/tovarel"
  client="$build/bench/flood_client"
  local tool file
  for tool in slowhttptest wrk sqlite3 curl openssl python3; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps.sh --bench)"; exit 1; }
  done
  for file in "$binary" "$client"; do
    [[ -x "$file" ]] || { echo "no $file; build the bench preset first"; exit 1; }
  done
  # Each page, HTTP connection and database file takes a file of the server (and of the client):
  # both raise their soft limit to the hard one, which must leave room for every page.
  if (($(ulimit -Hn) < PAGES + 2000)); then
    ulimit -Hn $((PAGES + 2000)) 2>/dev/null ||
      { echo "the open-file limit $(ulimit -Hn) is too low for $PAGES pages"; exit 1; }
  fi
  work=$(mktemp -d)
  trap server_cleanup EXIT
  dir="$work/server"
  mkdir -p "$dir"
  ln -s "$root/app" "$root/database" "$dir/"
  cp -r "$root/public" "$dir/public"
  printf 'AES_KEY=%s\nNOTIFY_TOKEN=%s\n' "$(openssl rand -hex 16)" "$notify_token" >"$dir/.env"
  db="$dir/bench.db"
  (cd "$dir" && DB_PATH="$db" "$binary" create-user --email flood@example.com --password "$password" \
    --role User --first Flood --last Test >/dev/null)
  local cheap_hash
  cheap_hash=$("$client" bcrypt "$password" 4)
  sqlite3 "$db" <<SQL
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 16)
INSERT INTO Users (Id, DateCreated, Username, Password, Status, Role, FirstName, LastName, Email)
SELECT printf('%08x-0000-4000-8000-%012x', i, 1), DateCreated, 'burst' || i || '@example.com',
       Password, Status, Role, 'Burst', 'N' || i, 'burst' || i || '@example.com'
FROM n, Users WHERE Username = 'flood@example.com';
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${PAGES})
INSERT INTO Users (Id, DateCreated, Username, Password, Status, Role, FirstName, LastName, Email)
SELECT printf('%08x-0000-4000-8000-%012x', i, 2), DateCreated, 'page' || i || '@example.com',
       '$cheap_hash', Status, Role, 'Page', 'N' || i, 'page' || i || '@example.com'
FROM n, Users WHERE Username = 'flood@example.com';
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${LISTING_ROWS:-0})
INSERT INTO PayHistories (Id, DateCreated, Amount, PayerMobile, UserId)
SELECT printf('%08x-0000-4000-8000-%012x', i, 3), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'),
       i * 10.5, printf('07%08d', i), Id
FROM n, Users WHERE Username = 'flood@example.com';
COMMIT;
SQL
  local i
  for i in $(seq 16); do echo "burst$i@example.com $password"; done >"$work/burst-accounts"
  for i in $(seq "$PAGES"); do echo "page$i@example.com $password"; done >"$work/page-accounts"
  echo "flood@example.com $password" >"$work/flood-account"
}

server_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

server_start() {
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  (cd "$dir" && LISTEN_ADDR="127.0.0.1:$port" DB_PATH="$db" exec "$binary" >"$dir/server.log" 2>&1) &
  server=$!
  pids+=("$server")
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/auth/login" && break; sleep 0.1; done
}

# Signs in the accounts of file $1 (one client per $2) and writes their session ids to $3.
sign_in() { "$client" signin "$port" "$2" "$1" "$3"; }

rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$server/status"; }
fd_count() { ls "/proc/$server/fd" | wc -l; }
socket_count() { find "/proc/$server/fd" -lname 'socket:*' | wc -l; }
# The server's open files that are not sockets, by name (the database's files among them).
other_files() { find "/proc/$server/fd" -type l -printf '%l\n' | grep -v '^socket:' | sort; }
now_ms() { date +%s%3N; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
