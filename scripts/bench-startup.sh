#!/usr/bin/env bash
# Start-up benchmark (not a test): starts the application and, as the reference, a bare
# WebKitGTK window with the same GL and sandbox settings (build/<preset>/bin/bare_web_view),
# each several times in turn under one Xvfb. Reports the time from process start to the main
# page loaded and the PSS of the whole process tree (application, web and network processes)
# once idle, for both, and the application's ratio to the bare view; also the Brotli size of
# the built-in page assets.
# usage: scripts/bench-startup.sh [RUNS] [APP]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
app=${2:-build/default/bin/tesmar}
bare="$(dirname "$app")/bare_web_view"
pages="$(dirname "$app")/../pages/dist"
exec /usr/bin/python3 - "$runs" "$app" "$bare" "$pages" <<'PY'
import os, shutil, socket, statistics, subprocess, sys, tempfile, time

runs, app, bare, pages = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]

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

def measure(command, marker, env):
    """Milliseconds from start to the marker line on standard output, and MB of PSS once idle."""
    start = time.monotonic()
    proc = subprocess.Popen([command], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    elapsed = None
    for line in proc.stdout:  # GLib writes debug messages to standard output
        if marker in line:
            elapsed = (time.monotonic() - start) * 1000
            break
    time.sleep(2.0)  # idle
    memory = tree_pss_kib(proc.pid) / 1024
    proc.kill()
    proc.wait()
    time.sleep(0.3)
    if elapsed is None:
        sys.exit(f"{command} ended before its page loaded")
    return elapsed, memory

read_end, write_end = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                        pass_fds=(write_end,), stderr=subprocess.DEVNULL)
os.close(write_end)
display = ":" + os.fdopen(read_end).readline().strip()
home = tempfile.mkdtemp(prefix="tesmar-bench-")
# The main page asks for updates by itself: through a proxy on a local port that refuses, the
# benchmark never reaches the real feed.
refusing = socket.socket()
refusing.bind(("127.0.0.1", 0))
proxy = "http://127.0.0.1:%d" % refusing.getsockname()[1]
env = {**os.environ, "DISPLAY": display, "HOME": home, "XDG_DATA_HOME": home + "/data", "G_MESSAGES_DEBUG": "tesmar",
       "https_proxy": proxy, "HTTPS_PROXY": proxy}
subjects = {"application": (app, "page of main loaded"), "bare view": (bare, "page loaded")}
results = {name: ([], []) for name in subjects}
try:
    for _ in range(runs):
        for name, (command, marker) in subjects.items():
            elapsed, memory = measure(command, marker, env)
            results[name][0].append(elapsed)
            results[name][1].append(memory)
finally:
    xvfb.terminate()
    shutil.rmtree(home, ignore_errors=True)

print(f"runs: {runs} each, alternating")
for name, (times, memory) in results.items():
    print(f"{name:12} start to page loaded: median {statistics.median(times):4.0f} ms (min {min(times):.0f}, "
          f"max {max(times):.0f}); idle PSS of the tree: median {statistics.median(memory):4.0f} MB "
          f"(max {max(memory):.0f})")
(app_times, app_memory), (bare_times, bare_memory) = results["application"], results["bare view"]
print(f"application / bare view: start-up {statistics.median(app_times) / statistics.median(bare_times):.2f}, "
      f"memory {statistics.median(app_memory) / statistics.median(bare_memory):.2f}")

if os.path.isdir(pages):
    sizes = {}
    for folder, _, files in os.walk(pages):
        for name in files:
            path = os.path.join(folder, name)
            packed = subprocess.run(["brotli", "--best", "--stdout", path], capture_output=True, check=True).stdout
            sizes[os.path.relpath(path, pages)] = (os.path.getsize(path), len(packed))
    raw, packed = sum(s[0] for s in sizes.values()), sum(s[1] for s in sizes.values())
    print(f"page assets: {len(sizes)} files, {raw / 1024:.1f} KiB, Brotli {packed / 1024:.1f} KiB")
PY
