#!/usr/bin/env bash
# Start-up benchmark (not a test): starts the application under its own Xvfb several times and
# reports the time from process start to the main page loaded, and the PSS of the whole
# process tree (application, web and network processes) once idle.
# usage: scripts/bench-startup.sh [RUNS] [APP]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
app=${2:-build/default/bin/tesmar}
exec /usr/bin/python3 - "$runs" "$app" <<'PY'
import os, shutil, statistics, subprocess, sys, tempfile, time

runs, app = int(sys.argv[1]), sys.argv[2]

def tree_pss_kib(root):
    children = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(pid))
        except (OSError, ValueError):
            pass
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        todo.extend(children.get(pid, []))
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                total += sum(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except OSError:
            pass
    return total

read_end, write_end = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                        pass_fds=(write_end,), stderr=subprocess.DEVNULL)
os.close(write_end)
display = ":" + os.fdopen(read_end).readline().strip()
home = tempfile.mkdtemp(prefix="tesmar-bench-")
env = {**os.environ, "DISPLAY": display, "HOME": home, "XDG_DATA_HOME": home + "/data", "G_MESSAGES_DEBUG": "tesmar"}
times, memory = [], []
try:
    for _ in range(runs):
        start = time.monotonic()
        proc = subprocess.Popen([app], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        for line in proc.stdout:  # GLib writes debug messages to standard output
            if "page of main loaded" in line:
                times.append((time.monotonic() - start) * 1000)
                break
        time.sleep(2.0)  # idle
        memory.append(tree_pss_kib(proc.pid) / 1024)
        proc.kill()
        proc.wait()
        time.sleep(0.3)
finally:
    xvfb.terminate()
    shutil.rmtree(home, ignore_errors=True)
print(f"runs: {runs}")
print(f"start to main page loaded: median {statistics.median(times):.0f} ms, min {min(times):.0f}, max {max(times):.0f} (goal < 350 ms)")
print(f"PSS of the process tree once idle: median {statistics.median(memory):.0f} MB, max {max(memory):.0f} (goal < 200 MB)")
PY
