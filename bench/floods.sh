#!/usr/bin/env bash
# Floods and slow clients against the optimised server, one after another, while WS_PAGES signed-in
# pages hold their WebSockets open and a probe opens a fresh connection to the sign-in page every
# 100 ms. For each flood it prints the flood's own figures, the probe's p99 and failures, the growth
# of the server's resident memory over its level when the floods began, and the pages dropped; then
# a PASS or FAIL line per goal. Usage: bench/floods.sh [BUILD_DIR]   (default build-bench)
#   FLOOD_SECONDS    length of each flood (20)
#   WS_PAGES         idle signed-in pages (18000); WS_HOLD_SECONDS the least they are held (180)
#   SLOW_CONNECTIONS slowhttptest's connections in each mode (4000)
#   LISTING_ROWS     rows of the pay history listed by 1,000 connections (2000)
#   FLOODS           the floods to run, comma-separated, in their usual order whatever the order
#                    given (all): slowloris, slow-post, slow-read, silent, bodies, burst, listing
set -euo pipefail
build=${1:-$(dirname "$0")/../build-bench}
flood_seconds=${FLOOD_SECONDS:-20}
ws_pages=${WS_PAGES:-18000}
ws_hold=${WS_HOLD_SECONDS:-180}
slow=${SLOW_CONNECTIONS:-4000}
listing_rows=${LISTING_ROWS:-2000}
floods=${FLOODS:-slowloris,slow-post,slow-read,silent,bodies,burst,listing}
for name in ${floods//,/ }; do
  case $name in
    slowloris | slow-post | slow-read | silent | bodies | burst | listing) ;;
    *) echo "FLOODS: no flood named \"$name\"" >&2; exit 2 ;;
  esac
done
chosen() { [[ ",$floods," == *",$1,"* ]]; }
source "$(dirname "$0")/server-setup.sh"
PAGES=$ws_pages LISTING_ROWS=$listing_rows
server_setup "$build"
server_start
echo "== floods: server on port $port, open-file limit $(ulimit -Hn), load $(load)"
grep -i -m3 'open files\|connections' "$dir/server.log" || true

# The server's resident memory twice a second, and the probe, for the whole run.
while kill -0 "$server" 2>/dev/null; do echo "$(now_ms) $(rss_kib)"; sleep 0.5; done >"$work/rss" &
pids+=($!)
"$client" probe "$port" /auth/login "$work/probe" &
probe=$!
pids+=("$probe")

# A window of the run: the probe's tries and the memory samples between its start and end.
reference_kib=0
goal_p99=true goal_failures=true goal_memory=true goal_pages=true
worst_p99=0 total_failures=0 worst_growth=0
pages_status() { cat "$work/ws-status" 2>/dev/null || echo "open 0 dropped 0"; }
report() {
  local name=$1 start=$2 end=$3 figures
  figures=$(awk -v s="$start" -v e="$end" '$1 >= s && $1 <= e' "$work/probe" |
    sort -k2 -n | awk '{ l[NR] = $2; if ($3 != 200) f++ }
      END { if (NR == 0) { print "0 0 0 0"; exit }
            i = int(NR * 0.99); if (i < 1) i = 1; print NR, f + 0, l[int((NR + 1) / 2)], l[i] }')
  read -r tries failed p50 p99 <<<"$figures"
  local peak growth
  peak=$(awk -v s="$start" -v e="$end" '$1 >= s && $1 <= e && $2 > m { m = $2 } END { print m + 0 }' "$work/rss")
  growth=$(((peak - reference_kib) / 1024))
  local dropped
  dropped=$(pages_status | awk '{ print $4 }')
  local over=""
  ((reference_kib == 0)) || over=$(printf ' (%+d MiB)' "$growth")
  printf '  probe: %d tries, %d failed, p50 %.1f ms, p99 %.1f ms | resident peak %d MiB%s | pages %s | load %s\n' \
    "$tries" "$failed" "$p50" "$p99" $((peak / 1024)) "$over" "$(pages_status)" "$(load)"
  awk -v p="$p99" 'BEGIN { exit !(p >= 500) }' && goal_p99=false
  awk -v p="$p99" -v w="$worst_p99" 'BEGIN { exit !(p > w) }' && worst_p99=$p99
  ((failed == 0)) || goal_failures=false
  total_failures=$((total_failures + failed))
  if [[ "$name" != quiet && "$name" != pages ]]; then
    ((growth <= 64)) || goal_memory=false
    ((growth <= worst_growth)) || worst_growth=$growth
  fi
  ((dropped == 0)) || goal_pages=false
}
flood() {
  local name=$1 start end
  shift
  echo "== $name"
  start=$(now_ms)
  "$@" 2>&1 | sed 's/^/  /' || true
  end=$(now_ms)
  report "$name" "$start" "$end"
  sleep 2  # the server closes what the flood left
}
slowhttp() {
  slowhttptest "$@" -c "$slow" -r 1000 -l "$flood_seconds" -p 3 -o "$work/slowhttp" -g >"$work/slowhttp.log" 2>&1 || true
  # The last status slowhttptest printed.
  tail -n 12 "$work/slowhttp.log" | sed 's/\x1b\[[0-9;]*m//g' |
    grep -E 'pending|connected|error|closed|service available' | tr -s ' \n' ' ' || true
  echo
}

flood quiet sleep 10

# The pages: signed in (cheap hashes), then their WebSockets opened and held from here on.
sign_in "$work/page-accounts" 8 "$work/page-sessions" | sed 's/^/  /'
sign_in "$work/flood-account" 1 "$work/flood-session" >/dev/null
session=$(head -1 "$work/flood-session")
[[ -n "$session" ]] || { echo "the flood account could not sign in"; exit 1; }
before_pages_kib=$(rss_kib)
"$client" hold-ws "$port" "$work/page-sessions" "$work/ws-status" >"$work/ws.log" 2>&1 &
holder=$!
pids+=("$holder")
pages_start=$(now_ms)
echo "== pages: opening $ws_pages WebSockets"
until [[ -s "$work/ws-status" ]] || ! kill -0 "$holder" 2>/dev/null; do sleep 0.5; done
sed 's/^/  /' "$work/ws.log"
sleep 2
pages_open=$(now_ms)
report pages "$pages_start" "$pages_open"
reference_kib=$(rss_kib)
echo "  resident memory: $((before_pages_kib / 1024)) MiB before the pages, $((reference_kib / 1024)) MiB with them" \
  "($(((reference_kib - before_pages_kib) / (ws_pages > 0 ? ws_pages : 1))) KiB a page); each flood's growth is over the latter"

chosen slowloris && flood "slowloris: slowhttptest -H, $slow connections" slowhttp -H -i 5 -x 24 -u "http://127.0.0.1:$port/auth/login"
chosen slow-post && flood "slow POST: slowhttptest -B, $slow connections" slowhttp -B -i 5 -x 24 -s 8192 -u "http://127.0.0.1:$port/auth/login"
chosen slow-read && flood "slow read: slowhttptest -X, $slow connections" slowhttp -X -w 16 -y 64 -n 2 -z 32 -k 8 -u "http://127.0.0.1:$port/static/css/site.css"
chosen silent && flood "silent connections, 500 a second (header time-out 10 s)" "$client" silent "$port" 500 "$flood_seconds"
chosen bodies && flood "40 clients each sending 10 MB bodies" "$client" bodies "$port" 40 10 "$flood_seconds" /admin/confirm-payment "$session"
chosen burst && flood "burst of correct sign-ins from 16 clients" "$client" burst "$port" 16 "$flood_seconds" "$work/burst-accounts"
chosen listing && flood "pay history of $listing_rows rows from 1,000 connections (wrk)" bash -c \
  "wrk -t2 -c1000 -d${flood_seconds}s -H 'Cookie: session_id=$session' http://127.0.0.1:$port/admin/get-pay-histories | grep -E 'Latency|Requests/sec|requests in|Non-2xx|Socket errors'"

# The pages stay open for the rest of their time, then must all still be there.
held=$((($(now_ms) - pages_open) / 1000))
if ((held < ws_hold)); then
  echo "== the pages held for the rest of $ws_hold s"
  start=$(now_ms)
  sleep $((ws_hold - held))
  report rest "$start" "$(now_ms)"
fi
echo "== pages after $((($(now_ms) - pages_open) / 1000)) s: $(pages_status)"
kill "$holder" "$probe" 2>/dev/null || true
wait "$holder" "$probe" 2>/dev/null || true
final_dropped=$(pages_status | awk '{ print $4 }')
final_open=$(pages_status | awk '{ print $2 }')
((final_dropped == 0 && final_open == ws_pages)) || goal_pages=false
echo "== server: resident $(($(rss_kib) / 1024)) MiB at the end; load $(load)"
kill -0 "$server" 2>/dev/null || { echo "the server is gone"; goal_failures=false; }

verdict() { if $1; then echo "PASS  $2"; else echo "FAIL  $2"; fi; }
verdict $goal_p99 "probe p99 under 500 ms through every flood (worst ${worst_p99} ms)"
verdict $goal_failures "no probe failure ($total_failures failed)"
verdict $goal_memory "resident memory grows by at most 64 MiB in each flood (most ${worst_growth} MiB)"
verdict $goal_pages "no idle page dropped ($final_open of $ws_pages open at the end)"
