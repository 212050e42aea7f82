"""How long the UI thread is held up while commands that wait on helpers and disks run.

The real application runs under its own Xvfb. Its main page keeps a heartbeat going: a cheap
command (`clipboard_enabled`, answered on the UI thread) every 10 ms, each round trip timed in the
page. Meanwhile the benchmark starts, one after the other, a probe of a file that never ends (a
playlist whose segment is a named pipe nobody writes to), a probe of a real clip, a download start
(which checks its helpers' digests), a compression start and the history list. It prints the
round trips and the longest gap between two heartbeats, while idle and while those commands run.
With the start-up tracer beside the application (libstartup_trace.so), it also times the UI
thread's main loop itself and prints its longest stall in each phase: a long round trip can come
from the web process too, a stall of the loop only from the UI thread.

  /usr/bin/python3 benchmarks/heartbeat/heartbeat.py [APP] [SECONDS]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
APP = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "default", "bin", "tesmar")
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 4.0
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "harness"))
sys.argv = [sys.argv[0], "heartbeat", APP, tempfile.gettempdir()]

from tesmar_e2e import App, Display, MediaSite, StalledPlaylist  # noqa: E402

HEARTBEAT = """
window.__beats = [];
window.__beating = true;
(async () => {
  const bridge = window.__TESMAR_INTERNALS__;
  while (window.__beating) {
    const start = performance.now();
    await bridge.invoke("clipboard_enabled", {});
    window.__beats.push([start, performance.now()]);
    await new Promise((wake) => setTimeout(wake, 10));
  }
})();
"""


def figures(beats):
    trips = sorted(end - start for start, end in beats)
    gaps = [beats[i][1] - beats[i - 1][1] for i in range(1, len(beats))]
    if not trips:
        return "no heartbeat at all"
    return "%4d beats, round trip median %5.1f ms, p99 %6.1f ms, max %7.1f ms; longest gap %7.1f ms" % (
        len(trips), trips[len(trips) // 2], trips[min(len(trips) - 1, int(len(trips) * 0.99))], trips[-1],
        max(gaps) if gaps else 0.0)


TRACER = os.path.join(os.path.dirname(os.path.abspath(APP)), "libstartup_trace.so")
STALL_THRESHOLD_MS = 10


def tracer_env(trace_file):
    if not os.path.exists(TRACER):
        return {}
    return {"LD_PRELOAD": TRACER, "STARTUP_TRACE_FILE": trace_file, "STARTUP_TRACE_STALLS": str(STALL_THRESHOLD_MS)}


def loop_stalls(trace_file, start_ns, end_ns):
    """The UI thread's main-loop stalls that began between the two instants: (ms, ms of them the
    thread itself spent on a CPU)."""
    if not os.path.exists(trace_file):
        return None
    stalls = []
    with open(trace_file) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 6 and parts[3] == "loop-stall" and parts[2] == "tesmar:main":
                if start_ns <= int(parts[0]) <= end_ns:
                    stalls.append((int(parts[1]) / 1e6, float(parts[5])))
    return stalls


def stall_figures(stalls):
    if stalls is None:
        return ""
    if not stalls:
        return "; UI loop: no stall over %d ms" % STALL_THRESHOLD_MS
    longest, busy = max(stalls)
    return "; UI loop: %d stalls over %d ms, longest %.1f ms (%.0f ms of it on a CPU)" % (
        len(stalls), STALL_THRESHOLD_MS, longest, busy)


def measure(app, seconds):
    app.driver.execute_script(HEARTBEAT)
    time.sleep(seconds)
    return app.driver.execute_script("window.__beating = false; return window.__beats;")


def main():
    scratch = tempfile.mkdtemp(prefix="tesmar-heartbeat-")
    display = Display()
    site = MediaSite()
    trace_file = os.path.join(scratch, "trace")
    app = App(display, extra_env=tracer_env(trace_file))
    try:
        app.wait_for_page("body")
        clip = os.path.join(scratch, "clip.mp4")
        subprocess.run(["/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=640x360:duration=5",
                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip], check=True)
        stalled = StalledPlaylist(scratch)
        page = site.add_page("slow.html", "Slow", site.SLOW_CLIP)
        idle_start = time.monotonic_ns()
        idle = measure(app, seconds=SECONDS / 2)
        print("idle:            " + figures(idle) + stall_figures(loop_stalls(trace_file, idle_start, time.monotonic_ns())))

        busy_start = time.monotonic_ns()
        app.driver.execute_script(HEARTBEAT)
        time.sleep(0.3)
        app.start_invoke("probe_media", {"path": stalled.path})
        app.start_invoke("probe_media", {"path": clip})
        app.start_invoke("start_download", {"request": {"url": page, "audioOnly": False, "outDir": scratch,
                                                        "useBrowserCookies": False}})
        app.start_invoke("start_compress", {"request": {"input": clip, "outputDir": scratch, "codec": "av1",
                                                        "quality": "low", "height": 0, "aspect": "original",
                                                        "container": "mkv"}})
        app.start_invoke("list_download_history", {})
        time.sleep(SECONDS)
        beats = app.driver.execute_script("window.__beating = false; return window.__beats;")
        print("while commands:  " + figures(beats) +
              stall_figures(loop_stalls(trace_file, busy_start, time.monotonic_ns())))
    finally:
        try:
            stalled.release(timeout=1)
        except Exception:  # an application that never reached the probe
            pass
        app.close()
        site.close()
        display.close()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
