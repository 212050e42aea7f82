#!/usr/bin/env bash
# Start-up benchmark (not a test): the application against a bare WebKitGTK window with the same
# GL and sandbox settings, alternating starts under one Xvfb; see benchmarks/startup/bench_startup.py.
# usage: scripts/bench-startup.sh [RUNS] [APP] [--trace] [--cpus LIST] [--no-session-bus] [--idle SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
exec /usr/bin/python3 benchmarks/startup/bench_startup.py "$@"
