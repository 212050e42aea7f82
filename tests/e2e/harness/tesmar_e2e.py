"""The one harness of the end-to-end tests: a private X display, the real application in
automation mode driven through WebKitWebDriver, its bridge, the events its pages receive,
window inspection with X11 tools, screenshots, and the local media site.

A test file imports this module (ctest puts this folder on PYTHONPATH), derives its cases
from `AppTestCase` and ends with `run_scenario()`.
"""

import ctypes
import ctypes.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from datetime import datetime, timezone

from selenium import webdriver
from selenium.webdriver.webkitgtk.options import Options

HERE = os.path.dirname(os.path.abspath(__file__))
MEDIA_SERVER = os.path.join(HERE, "..", "..", "support", "media_server.py")
PYTHON3 = "/usr/bin/python3"

# usage: <test>.py SCENARIO APP ARTIFACTS_DIR
SCENARIO, APP, ARTIFACTS = (sys.argv[1:4] + ["", "", ""])[:3]


def wait_for(predicate, timeout=10.0, interval=0.05):
    """Polls until the predicate gives a true value; returns its last value."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return predicate()


class Display:
    """A private Xvfb on a display number it chooses itself."""

    def __init__(self, size="1280x1024x24"):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", size, "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            self.xvfb.kill()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        self.helpers = []

    def env(self):
        return {**os.environ, "DISPLAY": self.name}

    def start_helper(self, *command):
        """Starts a desktop program (window manager, compositor, tray host) on this display."""
        process = subprocess.Popen(command, env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.helpers.append(process)
        return process

    def run(self, *command, check=True):
        return subprocess.run(command, env=self.env(), capture_output=True, text=True, check=check).stdout

    def windows_named(self, title):
        out = self.run("xdotool", "search", "--all", "--name", "^" + title + "$", check=False)
        return [int(w) for w in out.split()]

    def window_info(self, window):
        info = {}
        for line in self.run("xwininfo", "-id", str(window)).splitlines():
            key, _, value = line.strip().partition(":")
            info[key.strip()] = value.strip()
        return info

    def property(self, window, name):
        return self.run("xprop", "-id", str(window), name)

    def send_close_request(self, window):
        """What a window manager does when the user closes a window: WM_DELETE_WINDOW."""
        xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XInternAtom.restype = ctypes.c_ulong
        xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        dpy = xlib.XOpenDisplay(self.name.encode())

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_char * 96)]

        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = xlib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = xlib.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        xlib.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
        xlib.XFlush(dpy)
        xlib.XCloseDisplay(dpy)

    def screenshot(self, name, window="root"):
        """Keeps a picture of a window (or the whole screen) under the artefacts folder."""
        os.makedirs(ARTIFACTS, exist_ok=True)
        shot = os.path.join(ARTIFACTS, name)
        self.run("import", "-window", str(window), shot)
        return shot

    def close(self):
        for process in reversed(self.helpers):
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.xvfb.terminate()
        self.xvfb.wait()


class MediaSite:
    """A small video site on 127.0.0.1: a clip and a thumbnail made with ffmpeg, pages that
    point at them through og:title, og:image and og:video. Paths under /slow/ trickle out."""

    CLIP = "clip.mp4"
    SLOW_CLIP = "slow/clip.mp4"

    def __init__(self, ffmpeg="/usr/bin/ffmpeg"):
        self.root = tempfile.mkdtemp(prefix="tesmar-e2e-site-")
        clip = os.path.join(self.root, self.CLIP)
        quiet = [ffmpeg, "-loglevel", "error", "-y"]
        subprocess.run(quiet + ["-f", "lavfi", "-i", "testsrc2=size=320x180:rate=15:duration=2", "-f", "lavfi",
                                "-i", "sine=duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                "yuv420p", "-c:a", "aac", "-shortest", clip], check=True)
        subprocess.run(quiet + ["-f", "lavfi", "-i", "testsrc2=size=320x180", "-frames:v", "1",
                                os.path.join(self.root, "thumb.png")], check=True)
        # An old Last-Modified: the application must still find the fresh file.
        old = datetime(2001, 1, 1, tzinfo=timezone.utc).timestamp()
        os.utime(clip, (old, old))
        self.server = subprocess.Popen([PYTHON3, MEDIA_SERVER, self.root], stdout=subprocess.PIPE, text=True)
        self.port = int(self.server.stdout.readline())

    def url(self, path):
        return "http://127.0.0.1:%d/%s" % (self.port, path)

    def add_page(self, name, title, video_path=CLIP):
        """A page whose og:video is `video_path` on this site; returns its link."""
        with open(os.path.join(self.root, name), "w", encoding="utf-8") as page:
            page.write('<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>page</title>\n'
                       '<meta property="og:title" content="%s">\n'
                       '<meta property="og:image" content="%s">\n'
                       '<meta property="og:video" content="%s">\n'
                       '</head><body></body></html>\n' % (title, self.url("thumb.png"), self.url(video_path)))
        return self.url(name)

    def close(self):
        self.server.terminate()
        self.server.wait()
        shutil.rmtree(self.root, ignore_errors=True)


class App:
    """The real application on a display, in automation mode, with its own home folder."""

    def __init__(self, display, home=None, extra_env=None):
        self.display = display
        self.home = home or tempfile.mkdtemp(prefix="tesmar-e2e-home-")
        self.own_home = home is None
        self.dialog_answer = self.home + "/dialog-answer.json"
        os.environ.update({"DISPLAY": display.name, "HOME": self.home, "TESMAR_AUTOMATION": "1",
                           "TESMAR_AUTOMATION_DIALOG_ANSWER": self.dialog_answer,
                           "WEBKIT_DISABLE_COMPOSITING_MODE": "1", "XDG_DATA_HOME": self.home + "/data"})
        os.environ.update(extra_env or {})
        options = Options()
        options.binary_location = APP
        options.set_capability("browserName", "Tesmar")
        self.driver = webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver", options=options)
        self.driver.set_script_timeout(10)

    @property
    def downloads(self):
        return self.home + "/Downloads"

    def answer_file_dialogs(self, answer):
        """From now on the file and folder pickers answer this (a path, or None for a cancel)
        at once instead of waiting for a person."""
        with open(self.dialog_answer, "w", encoding="utf-8") as out:
            json.dump(answer, out)

    def invoke(self, command, args):
        """A page's invoke: ['ok', value] or ['err', error]."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__TESMAR_INTERNALS__.invoke(arguments[0], arguments[1])"
            "  .then((value) => done(['ok', value]), (error) => done(['err', error]));", command, args)

    def capture_events(self, *names):
        """From now on the page keeps every payload of these events; read them with `events`."""
        self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "const bridge = window.__TESMAR_INTERNALS__;"
            "window.__e2eEvents = window.__e2eEvents || [];"
            "Promise.all(arguments[0].map((event) => bridge.invoke('plugin:event|listen', {"
            "  event, target: { kind: 'Any' },"
            "  handler: bridge.transformCallback((e) => window.__e2eEvents.push([event, e.payload])) })))"
            "  .then(() => done(true), (error) => done(String(error)));", list(names))

    def events(self, name=None):
        """[(name, payload)] in arrival order, or only the payloads of one event."""
        got = self.driver.execute_script("return window.__e2eEvents || [];")
        return [payload for event, payload in got if event == name] if name else [tuple(e) for e in got]

    def wait_for_page(self, selector, timeout=10.0):
        return wait_for(lambda: self.driver.execute_script(
            "return document.querySelector(arguments[0]) !== null;", selector), timeout)

    def text_of(self, selector):
        """textContent, which also reads clipped elements (WebDriver's text does not)."""
        return self.driver.execute_script(
            "const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", selector)

    def main_window(self):
        """The mapped application window titled Tesmar."""
        found = wait_for(lambda: [w for w in self.display.windows_named("Tesmar")
                                  if self.display.window_info(w)["Map State"] == "IsViewable"
                                  and self.display.window_info(w)["Width"] != "10"])
        return found[0] if found else None

    def close(self, keep_home=False):
        try:
            self.driver.quit()  # the application ends with the session
        except Exception:
            pass
        if self.own_home and not keep_home:
            shutil.rmtree(self.home, ignore_errors=True)


class AppTestCase(unittest.TestCase):
    """Each case gets its own display and application; `media_site = True` adds the media site."""

    media_site = False

    def setUp(self):
        self.display = Display()
        self.addCleanup(self.display.close)
        self.site = None
        if self.media_site:
            self.site = MediaSite()
            self.addCleanup(self.site.close)
        self.app = self.start_app()

    def start_app(self, home=None, extra_env=None):
        app = App(self.display, home, extra_env)
        self.addCleanup(app.close)
        return app

    def restart_app(self):
        """Ends the application and starts it again with the same home folder; the first
        application's clean-up removes the folder at the end."""
        self.app.close(keep_home=True)
        self.app = self.start_app(self.app.home)
        return self.app

    # Shortcuts used by most cases.
    @property
    def driver(self):
        return self.app.driver

    def invoke(self, command, args):
        return self.app.invoke(command, args)


def run_scenario():
    """Runs the cases of the scenario named on the command line."""
    unittest.main(argv=[sys.argv[0]], verbosity=2)
