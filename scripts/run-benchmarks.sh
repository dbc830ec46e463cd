#!/usr/bin/env bash
# Runs every benchmark binary of a bench build and prints the results.
set -euo pipefail
build=${1:?build directory}
for bench in "$build"/bench/*_bench; do
  [[ -x "$bench" ]] || continue
  echo "== $(basename "$bench")"
  "$bench" --benchmark_min_time=0.2
done

# The whole server under load, when wrk is installed.
bash "$(dirname "$0")/load-test.sh" "$build/tovarel"

# Resident memory per idle WebSocket.
if [[ -x "$build/bench/websocket_idle_memory" ]]; then
  echo "== websocket_idle_memory"
  # Each count in a process of its own, so that memory freed by one run is not reused by the next.
  "$build/bench/websocket_idle_memory" 10000
  "$build/bench/websocket_idle_memory" 18000
fi

# Live notifications through the whole App: memory per idle WebSocket, delivery latency, broadcast
# rate, stalled pages and two instances over Redis (bench/websocket_delivery.cpp).
if [[ -x "$build/bench/websocket_delivery" ]]; then
  echo "== websocket_delivery (load now: $(cut -d' ' -f1-3 /proc/loadavg))"
  # The memory figures each in a process of their own, as above.
  "$build/bench/websocket_delivery" memory 10000
  "$build/bench/websocket_delivery" memory 18000
  "$build/bench/websocket_delivery" latency 1000 latency 10000 rate 1000 stalled 10000
  # Two instances over one redis-server, beside the single process of the line above.
  "$build/bench/websocket_delivery" latency 10000 shared 10000
fi

# Floods and slow clients while 18,000 pages stay open, with a probe of the sign-in page
# (bench/floods.sh; about 6 minutes).
if [[ -x "$build/bench/flood_client" ]]; then
  bash "$(dirname "$0")/../bench/floods.sh" "$build"
fi

# Ten minutes of mixed load, only when asked for (MIXED_LOAD=1): too long for every run.
if [[ "${MIXED_LOAD:-0}" == 1 ]]; then
  bash "$(dirname "$0")/mixed-load.sh" "$build/tovarel"
fi
