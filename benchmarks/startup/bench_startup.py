"""Start-up benchmark (not a test); run through scripts/bench-startup.sh.

Starts the application and, as the reference, a bare WebKitGTK window with the same GL and sandbox
settings (bare_web_view beside it), in turn under one Xvfb, after one start of each that is not
counted (it fills the page cache). The order alternates (A B, B A, ...), so that neither always
starts right after the other's exit; before each start every process of the previous one is gone.
By default both get a private session bus, as on a desktop (--no-session-bus: none, so every
D-Bus client tries to autolaunch one). For each start it measures:
- the time from process start to the main page loaded (the program's own line on standard output),
  and the CPU time the process tree spent until then (UI, web and network processes);
- once idle (2 s after the load, as the goal is stated), the PSS of the whole process tree and
  which processes it counted.

PSS shares each page among all processes that map it, so other WebKit programs running on the
machine (another session's tests, say) lower both trees' PSS, unevenly. The benchmark therefore
also reads the tree's page frames (/proc/PID/pagemap, as root) and gives the PSS the tree would
have alone on the machine, shares counted among the tree's own mappings only; and it prints how many
WebKit processes outside the trees were running, with the machine's load.

--trace preloads the start-up tracer (libstartup_trace.so beside the programs) into both and
prints, per program, the median timeline of the traced library calls from process start to the
page loaded, and where the UI thread's time went before it.
"""

import argparse
import array
import collections
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

CLOCK_TICK_MS = 1000 / os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")
RANGE = re.compile(r"^[0-9a-f]+-[0-9a-f]+ ")
PRESENT = 1 << 63
FRAME_MASK = (1 << 55) - 1


def process_table():
    """{pid: (ppid, comm)} of every process."""
    table = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        table[int(pid)] = (int(stat.rsplit(")", 1)[1].split()[1]), comm)
    return table


def tree(root):
    """The pids of root and of all its descendants, with their names."""
    table = process_table()
    children = {}
    for pid, (ppid, _) in table.items():
        children.setdefault(ppid, []).append(pid)
    found, todo = {}, [root]
    while todo:
        pid = todo.pop()
        if pid in table:
            found[pid] = table[pid][1]
        todo.extend(children.get(pid, []))
    return found


KINDS = {"WebKitWebProces": "web", "WebKitNetworkPr": "network", "bwrap": "sandbox", "xdg-dbus-proxy": "D-Bus proxy"}


def kind_of(comm, root_comm):
    return "UI" if comm == root_comm else KINDS.get(comm, comm)


def cpu_ms(pid):
    """User and system CPU time of a process, all its threads, in ms."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * CLOCK_TICK_MS
    except OSError:
        return 0.0


def thread_cpu_ms(pid):
    """CPU time of the process's main thread, in ms (nanosecond accounting)."""
    try:
        with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
            return int(f.read().split()[0]) / 1e6
    except OSError:
        return 0.0


def memory_kib(pid):
    """PSS of one process in KiB."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            return sum(int(line.split()[1]) for line in f if line.startswith("Pss:"))
    except OSError:
        return 0


def resident_frames(pid):
    """The page frames of a process's resident pages, one entry per mapping of each (needs root)."""
    frames = array.array("Q")
    try:
        with open(f"/proc/{pid}/smaps") as smaps, open(f"/proc/{pid}/pagemap", "rb") as pagemap:
            ranges, resident = [], None
            for line in smaps:
                if RANGE.match(line):
                    start, end = (int(x, 16) for x in line.split()[0].split("-"))
                    resident = [start, end]
                elif line.startswith("Rss:") and int(line.split()[1]) > 0:
                    ranges.append(resident)
            for start, end in ranges:
                pagemap.seek(start // PAGE * 8)
                entries = array.array("Q")
                entries.frombytes(pagemap.read((end - start) // PAGE * 8))
                frames.extend(e & FRAME_MASK for e in entries if e & PRESENT)
    except OSError:
        pass
    return frames


def tree_pss_kib(pids):
    """PSS of each process as if the tree were alone on the machine: each resident page is shared
    only among the tree's own mappings of it, so other programs mapping the same libraries change
    nothing."""
    frames = {pid: resident_frames(pid) for pid in pids}
    mappings = collections.Counter()
    for each in frames.values():
        mappings.update(each)
    return {pid: sum(PAGE / mappings[f] for f in each) / 1024 for pid, each in frames.items()}


def other_webkit_processes(excluded):
    """Processes outside `excluded` that map WebKitGTK's library: they share its pages with the trees."""
    count = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        if int(pid) in excluded:
            continue
        try:
            with open(f"/proc/{pid}/maps") as f:
                if "libwebkit2gtk-4.1.so" in f.read():
                    count += 1
        except OSError:
            pass
    return count


def wait_gone(pids, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        alive = [pid for pid in pids if os.path.exists(f"/proc/{pid}")]
        if not alive:
            return
        time.sleep(0.02)
    for pid in alive:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


class Subject:
    def __init__(self, name, command, marker):
        self.name, self.command, self.marker = name, command, marker
        self.runs = []


def start_once(subject, env, idle, cpus, nice, trace_file=None):
    run_env = dict(env)
    if trace_file:
        run_env["STARTUP_TRACE_FILE"] = trace_file
        run_env["LD_PRELOAD"] = os.path.join(os.path.dirname(subject.command), "libstartup_trace.so")
    command = [subject.command]
    if cpus:
        command = ["taskset", "-c", cpus] + command
    if nice:
        command = ["nice", "-n", str(nice)] + command
    start_ns = time.monotonic_ns()
    proc = subprocess.Popen(command, env=run_env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    loaded_ns = None
    for line in proc.stdout:  # GLib writes debug messages to standard output
        if subject.marker in line:
            loaded_ns = time.monotonic_ns()
            break
    if loaded_ns is None:
        sys.exit(f"{subject.command} ended before its page loaded")
    root_comm = os.path.basename(subject.command)[:15]
    at_load = tree(proc.pid)
    cpu = {}
    for pid, comm in at_load.items():
        kind = kind_of(comm, root_comm)
        cpu[kind] = cpu.get(kind, 0.0) + cpu_ms(pid)
    ui_thread = thread_cpu_ms(proc.pid)
    time.sleep(idle)
    processes = tree(proc.pid)
    pss, alone = {}, {}
    alone_by_pid = tree_pss_kib(list(processes))
    for pid, comm in processes.items():
        kind = kind_of(comm, root_comm)
        pss[kind] = pss.get(kind, 0) + memory_kib(pid)
        alone[kind] = alone.get(kind, 0) + alone_by_pid[pid]
    others = other_webkit_processes(set(processes))
    proc.kill()
    proc.wait()
    wait_gone(list(processes))
    return {"start_ns": start_ns, "elapsed": (loaded_ns - start_ns) / 1e6, "loaded_ns": loaded_ns, "cpu": cpu,
            "ui_thread_cpu": ui_thread, "pss": pss, "alone": alone,
            "processes": sorted(kind_of(c, root_comm) for c in processes.values()), "others": others}


def spread(values, unit, digits=0):
    values = sorted(values)
    q = statistics.quantiles(values, n=4) if len(values) >= 2 else [values[0]] * 3
    f = f"{{:.{digits}f}}"
    return (f"median {f.format(q[1])} {unit} (quartiles {f.format(q[0])}-{f.format(q[2])}, "
            f"min {f.format(values[0])}, max {f.format(values[-1])})")


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def report(subjects, idle):
    app, bare = subjects
    for subject in subjects:
        runs = subject.runs
        print(f"{subject.name}:")
        print(f"  start to page loaded: {spread([r['elapsed'] for r in runs], 'ms')}")
        kinds = sorted({k for r in runs for k in r["cpu"]})
        cpu = ", ".join(f"{k} {statistics.median(r['cpu'].get(k, 0) for r in runs):.0f}" for k in kinds)
        print(f"  CPU until then (median ms): {cpu}; UI thread alone "
              f"{statistics.median(r['ui_thread_cpu'] for r in runs):.0f}")
        print(f"  idle PSS of the tree ({idle:g} s after the load): "
              f"{spread([sum(r['pss'].values()) / 1024 for r in runs], 'MB')}")
        kinds = sorted({k for r in runs for k in r["pss"]})
        print("    by process (median MB): " +
              ", ".join(f"{k} {statistics.median(r['pss'].get(k, 0) for r in runs) / 1024:.1f}" for k in kinds))
        print(f"  PSS of the tree as if alone on the machine: {spread([sum(r['alone'].values()) / 1024 for r in runs], 'MB')}")
        print("    by process (median MB): " +
              ", ".join(f"{k} {statistics.median(r['alone'].get(k, 0) for r in runs) / 1024:.1f}" for k in kinds))
        counted = sorted({" ".join(r["processes"]) for r in runs})
        print(f"  processes counted: " + "; or ".join(f"{len(c.split())} ({c})" for c in counted))
        print(f"  WebKit processes outside the tree while measuring: "
              f"{sorted(set(r['others'] for r in runs))}")
    median = lambda subject, f: statistics.median(f(r) for r in subject.runs)
    elapsed = lambda r: r["elapsed"]
    pss = lambda r: sum(r["pss"].values())
    cpu = lambda r: sum(r["cpu"].values())
    alone = lambda r: sum(r["alone"].values())
    print(f"application / bare view (medians): start-up {median(app, elapsed) / median(bare, elapsed):.2f}, "
          f"CPU until loaded {median(app, cpu) / median(bare, cpu):.2f}, idle PSS {median(app, pss) / median(bare, pss):.2f} "
          f"(as if alone {median(app, alone) / median(bare, alone):.2f})")
    # The ratio within each pair of neighbouring starts, which share the machine's load of the moment.
    pairs = [a["elapsed"] / b["elapsed"] for a, b in zip(app.runs, bare.runs)]
    print(f"start-up ratio per pair of neighbouring starts: {spread(pairs, '', 2)}")


# --- trace ---------------------------------------------------------------------------------------

TOP_LEVEL_GROUPS = [
    ("toolkit and display set-up", ("gtk_init", "gtk_init_check", "XOpenDisplay")),
    ("D-Bus and settings", ("g_bus_get_sync", "g_dbus_connection_call_sync", "g_dbus_proxy_new_for_bus_sync",
                            "g_settings_new_full", "g_settings_schema_source_get_default")),
    ("web context", ("webkit_web_context_new_ephemeral",)),
    ("page load requests (web process launch)", ("webkit_web_view_load_uri", "webkit_web_view_load_html")),
    ("tray icon", ("gtk_status_icon_new", "app_indicator_new_with_path", "png_image_finish_read")),
    ("assets (Brotli)", ("BrotliDecoderDecompressStream", "asset-answered")),
    ("bridge", ("bridge-message", "evaluate_javascript")),
    ("history database", ("sqlite3_open_v2",)),
    ("child processes", ("fork", "posix_spawn")),
]


def read_trace(path, start_ns):
    spans = []
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split(" ", 4)
            if len(parts) < 4:
                continue
            begin, duration, thread, call = int(parts[0]), int(parts[1]), parts[2], parts[3]
            detail = parts[4] if len(parts) > 4 else ""
            if call == "bridge-message":
                found = re.search(r'"cmd":"([^"]*)"', detail)
                detail = found.group(1) if found else detail[:20]
            elif call in ("fork", "pthread_create"):
                detail = ""
            spans.append(((begin - start_ns) / 1e6, duration / 1e6, thread, call, detail))
    spans.sort()
    # A span inside an earlier span of the same thread is nested in it.
    open_until = {}
    marked = []
    for begin, duration, thread, call, detail in spans:
        depth = 0
        ends = open_until.setdefault(thread, [])
        while ends and ends[-1] <= begin:
            ends.pop()
        depth = len(ends)
        if duration > 0:
            ends.append(begin + duration)
        marked.append((begin, duration, thread, call, detail, depth))
    return marked


def trace_report(subject):
    keyed = {}
    ui_busy = []
    for run in subject.runs:
        loaded = run["elapsed"]
        seen = {}
        busy = {}
        for begin, duration, thread, call, detail, depth in read_trace(run["trace"], run["start_ns"]):
            if call == "pthread_create":
                continue
            key = (thread, call, detail, depth)
            seen[key] = seen.get(key, 0) + 1
            keyed.setdefault(key + (seen[key],), []).append((begin, duration))
            if thread.endswith(":main") and depth == 0 and begin < loaded and thread.startswith(subject.proc_name):
                group = next((g for g, calls in TOP_LEVEL_GROUPS if call in calls), "other")
                busy[group] = busy.get(group, 0.0) + min(duration, loaded - begin)
        threads = sum(1 for line in open(run["trace"]) if " pthread_create " in line)
        busy["(threads started in all traced processes)"] = threads
        ui_busy.append(busy)
        keyed.setdefault(("", "page loaded", "", 0, 1), []).append((loaded, 0.0))
    runs = len(subject.runs)
    print(f"\n{subject.name}: timeline from process start (median of {runs} traced starts; ms)")
    print(f"  {'start':>7} {'takes':>6}  {'seen':>4}  process:thread  call")
    rows = []
    for (thread, call, detail, depth, nth), values in keyed.items():
        if len(values) * 2 < runs:
            continue
        begin = statistics.median(v[0] for v in values)
        duration = statistics.median(v[1] for v in values)
        milestone = call in ("libraries-loaded", "gtk_main", "page loaded", "asset-answered", "bridge-message",
                             "posix_spawn", "webkit_web_view_load_uri", "webkit_web_view_load_html")
        if duration < 0.5 and not milestone:
            continue
        rows.append((begin, duration, len(values), thread, "  " * depth + call, detail))
    loaded = statistics.median(r["elapsed"] for r in subject.runs)
    for begin, duration, seen, thread, call, detail in sorted(rows):
        if begin > loaded + 50:
            continue
        print(f"  {begin:7.1f} {duration:6.1f}  {seen:>4}  {thread:15} {call} {detail}")
    print(f"  where the UI thread's time went before the page loaded (median ms of traced top-level calls):")
    groups = sorted({g for b in ui_busy for g in b})
    for group in groups:
        values = [b.get(group, 0) for b in ui_busy]
        if group.startswith("("):
            print(f"    {group}: {statistics.median(values):.0f}")
        else:
            print(f"    {group}: {statistics.median(values):.1f}")


# --- main ----------------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description="Start-up and memory of the application against a bare web view.")
    parser.add_argument("runs", nargs="?", type=int, default=9, help="counted starts of each program (9)")
    parser.add_argument("app", nargs="?", default="build/default/bin/tesmar")
    parser.add_argument("--trace", action="store_true", help="preload the start-up tracer and print the timelines")
    parser.add_argument("--cpus", help="run both programs on these CPUs (taskset list, e.g. 2-5)")
    parser.add_argument("--nice", type=int, help="run both programs, Xvfb and the bus at this niceness (e.g. -10, as "
                        "root): other work on the machine then disturbs the start-up times less")
    parser.add_argument("--no-session-bus", action="store_true",
                        help="start without a session bus (by default both get a private one, as on a desktop)")
    parser.add_argument("--idle", type=float, default=2.0, help="seconds after the load before memory is read (2)")
    args = parser.parse_args()

    app = Subject("application", args.app, "page of main loaded")
    bare = Subject("bare view", os.path.join(os.path.dirname(args.app), "bare_web_view"), "page loaded")
    app.proc_name, bare.proc_name = "tesmar:", "bare_web_view:"
    pages = os.path.join(os.path.dirname(args.app), "..", "pages", "dist")

    read_end, write_end = os.pipe()
    niced = ["nice", "-n", str(args.nice)] if args.nice else []
    xvfb = subprocess.Popen(niced + ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    display = ":" + os.fdopen(read_end).readline().strip()
    home = tempfile.mkdtemp(prefix="tesmar-bench-")
    # The main page asks for updates by itself: through a proxy on a local port that refuses, the
    # benchmark never reaches the real feed.
    refusing = socket.socket()
    refusing.bind(("127.0.0.1", 0))
    proxy = "http://127.0.0.1:%d" % refusing.getsockname()[1]
    env = {**os.environ, "DISPLAY": display, "HOME": home, "XDG_DATA_HOME": home + "/data",
           "XDG_CONFIG_HOME": home + "/config", "XDG_CACHE_HOME": home + "/cache", "XDG_RUNTIME_DIR": home + "/run",
           "G_MESSAGES_DEBUG": "tesmar", "https_proxy": proxy, "HTTPS_PROXY": proxy}
    os.makedirs(home + "/run", mode=0o700)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    bus = None
    if not args.no_session_bus:
        bus = subprocess.Popen(niced + ["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    traces = tempfile.mkdtemp(prefix="tesmar-trace-")
    print(f"machine: {os.cpu_count()} CPUs, load average {load_average()} before; "
          f"{'a private session bus' if bus else 'no session bus'}"
          f"{', CPUs ' + args.cpus if args.cpus else ''}{', niceness ' + str(args.nice) if args.nice else ''}{', start-up tracer loaded' if args.trace else ''}")
    try:
        for subject in (app, bare):
            start_once(subject, env, 0.5, args.cpus, args.nice)  # fills the page cache; not counted
        for i in range(args.runs):
            for subject in ((app, bare) if i % 2 == 0 else (bare, app)):
                trace_file = os.path.join(traces, f"{subject.name}-{i}") if args.trace else None
                result = start_once(subject, env, args.idle, args.cpus, args.nice, trace_file)
                result["trace"] = trace_file
                subject.runs.append(result)
        # Pairs in start order: run i of each.
        print(f"load average after: {load_average()}; {args.runs} counted starts each, alternating")
        report((app, bare), args.idle)
        if args.trace:
            for subject in (app, bare):
                trace_report(subject)
    finally:
        if bus:
            bus.terminate()
        xvfb.terminate()
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(traces, ignore_errors=True)

    if os.path.isdir(pages):
        sizes = {}
        for folder, _, files in os.walk(pages):
            for name in files:
                path = os.path.join(folder, name)
                packed = subprocess.run(["brotli", "--best", "--stdout", path], capture_output=True, check=True).stdout
                sizes[os.path.relpath(path, pages)] = (os.path.getsize(path), len(packed))
        raw, packed = sum(s[0] for s in sizes.values()), sum(s[1] for s in sizes.values())
        print(f"page assets: {len(sizes)} files, {raw / 1024:.1f} KiB, Brotli {packed / 1024:.1f} KiB")


if __name__ == "__main__":
    main()
