#!/usr/bin/env bash
# Soak: the optimised server for SOAK_MINUTES (30) with SOAK_PAGES (1000) signed-in pages holding
# their WebSockets, a broadcast a second to /ws-notify (with NOTIFY_TOKEN), and every 100 ms the
# sign-in page, a home page and the pay history (JSON), with a sign-in every second. Reports the
# drift of resident memory after the warm-up (SOAK_WARMUP_MINUTES, a sixth of the run by default;
# goal under 5%), whether the count of open files is back to its start once the pages leave, and
# the answers that were not as expected (goal none). A session lives 30 minutes from its sign-in,
# so the clients sign in again as their users would: a page closed for its ended session signs in
# and reopens from its last message (renewed, not dropped), and the mix's session is renewed every
# 20 minutes. Usage: bench/soak.sh [BUILD_DIR] (default build-bench); run by `make soak`.
set -euo pipefail
build=${1:-$(dirname "$0")/../build-bench}
minutes=${SOAK_MINUTES:-30}
warmup=${SOAK_WARMUP_MINUTES:-$(((minutes + 5) / 6))}
source "$(dirname "$0")/server-setup.sh"
PAGES=${SOAK_PAGES:-1000} LISTING_ROWS=200
server_setup "$build"
server_start
echo "== soak: $minutes minutes, $PAGES pages, warm-up $warmup minutes; port $port, load $(load)"
sign_in "$work/flood-account" 1 "$work/flood-session" >/dev/null
session=$(head -1 "$work/flood-session")
[[ -n "$session" ]] || { echo "the soak account could not sign in"; exit 1; }
sleep 1
fds_start=$(fd_count)
sockets_start=$(socket_count)
files_start=$(other_files)

sign_in "$work/page-accounts" 8 "$work/page-sessions" | sed 's/^/  /'
"$client" hold-ws "$port" "$work/page-sessions" "$work/ws-status" "$work/page-accounts" \
  >"$work/ws.log" 2>&1 &
holder=$!
pids+=("$holder")
until [[ -s "$work/ws-status" ]] || ! kill -0 "$holder" 2>/dev/null; do sleep 0.5; done
sed 's/^/  /' "$work/ws.log"

"$client" mix "$port" $((minutes * 60)) "@$work/flood-session" "$notify_token" burst1@example.com "$password" \
  >"$work/mix.log" 2>&1 &
mix=$!
pids+=("$mix")
start=$(date +%s)
renewed_at=$start
warm_kib=
max_kib=0
while kill -0 "$mix" 2>/dev/null; do
  sleep 10
  elapsed=$(($(date +%s) - start))
  if (($(date +%s) - renewed_at >= 1200)); then
    renewed_at=$(date +%s)
    sign_in "$work/flood-account" 1 "$work/flood-session.new" >/dev/null &&
      mv -f "$work/flood-session.new" "$work/flood-session"
  fi
  kib=$(rss_kib)
  if ((elapsed >= warmup * 60)); then
    [[ -n "$warm_kib" ]] || { warm_kib=$kib; echo "  warm-up over: resident $kib KiB"; }
    ((kib <= max_kib)) || max_kib=$kib
  fi
  ((elapsed % 60 >= 10)) ||
    echo "  $((elapsed / 60)) min: resident $kib KiB, $(fd_count) open files, pages $(cat "$work/ws-status"), load $(load)"
done
wait "$mix" || true
end_kib=$(rss_kib)
sed 's/^/  /' "$work/mix.log"
broadcasts=$(awk '/^broadcasts:/ { print $2 }' "$work/mix.log")
# The holder rewrites its status every second, and falls behind while its pages sign in again:
# up to 30 s for the last broadcasts to be counted.
for _ in $(seq 30); do
  sleep 1
  (($(awk '{ print $8 }' "$work/ws-status") >= ${broadcasts:-0} + 1)) && break
done
pages=$(cat "$work/ws-status")
echo "  pages: $pages"
kill "$holder"
wait "$holder" 2>/dev/null || true
sleep 5
fds_end=$(fd_count)
sockets_end=$(socket_count)
files_end=$(other_files)
# Files the server opened during the run and kept, such as further pooled database connections.
files_kept=$(comm -13 <(echo "$files_start") <(echo "$files_end") | tr '\n' ' ')
fewest=$(awk '{ print $8 }' <<<"$pages")
errors=$(awk '/^error answers:/ { print $3 }' "$work/mix.log")
dropped=$(awk '{ print $4 }' <<<"$pages")
echo "== resident $warm_kib KiB after the warm-up, $max_kib KiB at most since, $end_kib KiB at the end; load $(load)"
drift=$(awk -v w="${warm_kib:-0}" -v m="$max_kib" 'BEGIN { printf "%.2f", (w > 0 ? (m - w) * 100 / w : 0) }')
verdict() { if eval "$1"; then echo "PASS  $2"; else echo "FAIL  $2"; fi; }
verdict "[[ -n '$warm_kib' ]] && awk 'BEGIN { exit !($drift < 5) }'" "resident memory drift after the warm-up under 5% ($drift%)"
verdict "((sockets_end <= sockets_start))" "open sockets back to their start when the clients leave ($sockets_start before, $sockets_end after; all open files $fds_start before, $fds_end after${files_kept:+, kept: $files_kept})"
verdict "[[ '$errors' == 0 ]]" "no error answers (${errors:-unknown})"
verdict "((dropped == 0))" "no page dropped ($pages)"
# Each page's first message is the start of its numbering, then every broadcast.
verdict "((fewest >= ${broadcasts:-0} + 1))" "every page received every broadcast (fewest $fewest messages, ${broadcasts:-?} broadcasts)"
