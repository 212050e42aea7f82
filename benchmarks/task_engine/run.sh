#!/bin/sh
# Runs the task engine benchmark (default build), then times cat of the same output into /dev/null.
#   benchmarks/task_engine/run.sh [BYTES]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/default/benchmarks/task_engine"
bytes=${1:-1000000000}
cmake --build --preset default --target task_engine_bench >/dev/null

echo "== task engine (spawn_task, readers, waiter, one progress event per progress line)"
"$build/task_engine_bench" "$bytes"

echo "== baseline: writer | cat > /dev/null"
/usr/bin/time -f "wall time        %e s (writer and cat: %U s user, %S s system)" \
  sh -c "'$build/task_engine_bench_writer' '$bytes' | /usr/bin/time -f 'cat alone        %U s user, %S s system, peak %M KiB' cat >/dev/null"
