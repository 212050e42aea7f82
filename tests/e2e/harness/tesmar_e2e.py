"""The one harness of the end-to-end tests: a private X display, the real application in
automation mode driven through WebKitWebDriver, its bridge, the events its pages receive,
window inspection with X11 tools, screenshots, and the local media site.

A test file imports this module (ctest puts this folder on PYTHONPATH), derives its cases
from `AppTestCase` and ends with `run_scenario()`.
"""

import base64
import ctypes
import ctypes.util
import fcntl
import glob
import json
import os
import pwd
import re
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from datetime import datetime, timezone

from selenium import webdriver
from selenium.common.exceptions import (NoSuchElementException, NoSuchFrameException, NoSuchWindowException,
                                        StaleElementReferenceException, WebDriverException)
from selenium.webdriver.webkitgtk.options import Options

HERE = os.path.dirname(os.path.abspath(__file__))
MEDIA_SERVER = os.path.join(HERE, "..", "..", "support", "media_server.py")
UPDATE_SERVER = os.path.join(HERE, "..", "..", "support", "update_server.py")
PYTHON3 = "/usr/bin/python3"
# Runs a command where no user namespace can be made (App's `under`).
UNDER_NO_USER_NAMESPACES = (PYTHON3, os.path.join(HERE, "..", "..", "support", "without_user_namespaces.py"))

# usage: <test>.py SCENARIO APP ARTIFACTS_DIR
SCENARIO, APP, ARTIFACTS = (sys.argv[1:4] + ["", "", ""])[:3]

# The driven application is WebKitWebDriver's grandchild (see App): when the driver ends and takes
# the application's launcher with it, the application becomes this process's child, so that its
# exit status can still be read.
PR_SET_CHILD_SUBREAPER = 36
ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

# The tray icon's tooltip, by which its window is found.
TRAY_TOOLTIP = "Tesmar · 监听剪贴板中"

# What a sanitizer prints when it finds a fault in the application.
SANITIZER_REPORT = re.compile(r"(ERROR|WARNING): \w*Sanitizer|runtime error: ")


# WebDriver's answers that mean "not there yet" (or no longer there) rather than a fault: no such
# window, frame or element; an element of a page that has been replaced; a script started while the
# page loads or unloads, which WebKitWebDriver answers with an error without a message.
NOT_READY_ERRORS = (NoSuchWindowException, NoSuchFrameException, NoSuchElementException,
                    StaleElementReferenceException)


def not_ready(error):
    """Whether a WebDriver error only says that the page or window is not ready yet."""
    if isinstance(error, NOT_READY_ERRORS):
        return True
    return type(error) is WebDriverException and not (error.msg or "").strip()


def wait_for(predicate, timeout=30.0, interval=0.05):
    """Generous by default: only a failing test waits the whole time, and sanitizer builds on a
    busy machine are slow. Polls until the predicate gives a true value; returns its last value.
    A "not ready" answer of WebDriver counts as a false value until the time is up, and is raised
    again if the last try still gives one; any other error ends the wait at once."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            value = predicate()
        except WebDriverException as error:
            if not not_ready(error):
                raise
            value = None
        if value:
            return value
        time.sleep(interval)
    return predicate()


def staged_helper(kind):
    """The helper program of this kind ("ffmpeg", "ffprobe", ...) that the build staged beside the
    application."""
    found = glob.glob(os.path.join(os.path.dirname(APP), kind + "-*-*"))
    if len(found) != 1:
        raise RuntimeError("no single staged %s beside %s: %s" % (kind, APP, found))
    return found[0]


def make_test_video(path, seconds=2, size="320x180", rate=15, audio=True, ffmpeg="/usr/bin/ffmpeg"):
    """An H.264 test pattern (with a tone unless `audio` is false) in an MP4 file."""
    command = [ffmpeg, "-loglevel", "error", "-y", "-f", "lavfi",
               "-i", "testsrc2=size=%s:rate=%d:duration=%s" % (size, rate, seconds)]
    if audio:
        command += ["-f", "lavfi", "-i", "sine=duration=%s" % seconds, "-c:a", "aac", "-shortest"]
    subprocess.run(command + ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path], check=True)
    return path


def stop_processes(processes):
    """Ends the processes, the last started first; a process that ignores SIGTERM is killed."""
    for process in reversed(processes):
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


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
        # The desktop's programs (window manager, tray, clipboard tools) get a home of their own,
        # so that nothing they write lands in the real one; GSettings keeps nothing on disk.
        self.home = tempfile.mkdtemp(prefix="tesmar-e2e-desktop-")
        os.makedirs(self.home + "/run", mode=0o700)

    def env(self):
        return {**os.environ, "DISPLAY": self.name, "HOME": self.home, "XDG_CONFIG_HOME": self.home + "/config",
                "XDG_DATA_HOME": self.home + "/data", "XDG_CACHE_HOME": self.home + "/cache",
                "XDG_RUNTIME_DIR": self.home + "/run", "GSETTINGS_BACKEND": "memory"}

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

    # What a window that no longer exists looks like: windows come and go while a test lists them.
    GONE_WINDOW = {"Absolute upper-left X": "0", "Absolute upper-left Y": "0", "Width": "0", "Height": "0",
                   "Map State": "IsUnMapped"}

    def window_info(self, window):
        found = subprocess.run(["xwininfo", "-id", str(window)], env=self.env(), capture_output=True, text=True)
        if found.returncode != 0:
            return dict(self.GONE_WINDOW)
        info = {}
        for line in found.stdout.splitlines():
            key, _, value = line.strip().partition(":")
            info[key.strip()] = value.strip()
        return info

    def property(self, window, name):
        return self.run("xprop", "-id", str(window), name)

    def send_client_message(self, window, message_type, data, to_root=False):
        """Sends a 32-bit ClientMessage about `window`; atoms in `data` are given by name (str).
        With `to_root` it goes to the root window, as requests to the window manager do."""
        xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XInternAtom.restype = ctypes.c_ulong
        xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        dpy = xlib.XOpenDisplay(self.name.encode())

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_char * 96)]

        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = xlib.XInternAtom(dpy, message_type.encode(), 0)
        event.format = 32
        for i, value in enumerate(data):
            event.data[i] = xlib.XInternAtom(dpy, value.encode(), 0) if isinstance(value, str) else value
        xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        substructure_redirect_and_notify = (1 << 20) | (1 << 19)
        target = xlib.XDefaultRootWindow(dpy) if to_root else window
        xlib.XSendEvent(dpy, target, 0, substructure_redirect_and_notify if to_root else 0, ctypes.byref(event))
        xlib.XFlush(dpy)
        xlib.XCloseDisplay(dpy)

    def send_close_request(self, window):
        """What a window manager does when the user closes a window: WM_DELETE_WINDOW."""
        self.send_client_message(window, "WM_PROTOCOLS", ["WM_DELETE_WINDOW", 0])

    # A desktop around the application: a window manager, a compositor, a notification area.

    def start_window_manager(self, attempts=3):
        """Openbox; returns once it manages the screen. One that ends before it does is started
        again, and what it said goes into the error when it never does."""
        said = []
        for _ in range(attempts):
            with tempfile.TemporaryFile(mode="w+") as log:
                openbox = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(), stdout=subprocess.DEVNULL,
                                           stderr=log)
                self.helpers.append(openbox)
                managing = wait_for(lambda: openbox.poll() is not None or "window id" in self.run(
                    "xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False), timeout=60)
                if managing and openbox.poll() is None:
                    return
                log.seek(0)
                said.append("exit %s: %s" % (openbox.poll(), log.read().strip()))
                if openbox.poll() is None:
                    break
        raise RuntimeError("the window manager did not start (%s)" % "; ".join(said))

    def start_compositor(self):
        """xcompmgr, for real transparency; its process, which a test may end."""
        return self.start_helper("xcompmgr")

    def start_tray_host(self):
        """An XEmbed notification area (trayer) along the bottom edge, right-aligned, reserving
        its strip of the screen; returns once it owns the tray selection."""
        self.tray_process = self.start_helper(
            "trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "32",
            "--SetDockType", "true", "--SetPartialStrut", "true", "--transparent", "false", "--tint", "0xd8d8d8")
        if not wait_for(lambda: self.selection_owner("_NET_SYSTEM_TRAY_S0")):
            raise RuntimeError("the tray host did not start")
        # GTK programs also have a 10x10 client-leader window of their class.
        return [w for w in self.windows_of_class("trayer") if self.window_info(w)["Width"] != "10"][0]

    def stop_tray_host(self):
        """Ends the notification area (as when the user removes it); returns once the tray
        selection has no owner."""
        stop_processes([self.tray_process])
        if not wait_for(lambda: not self.selection_owner("_NET_SYSTEM_TRAY_S0")):
            raise RuntimeError("the tray host did not go")

    def selection_owner(self, selection):
        """The window that owns an X selection, or 0."""
        xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XInternAtom.restype = ctypes.c_ulong
        xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        xlib.XGetSelectionOwner.restype = ctypes.c_ulong
        xlib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        dpy = xlib.XOpenDisplay(self.name.encode())
        owner = xlib.XGetSelectionOwner(dpy, xlib.XInternAtom(dpy, selection.encode(), 0))
        xlib.XCloseDisplay(dpy)
        return owner

    def windows_of_class(self, name):
        out = self.run("xdotool", "search", "--class", name, check=False)
        return [int(w) for w in out.split()]

    def root_cardinals(self, name):
        """The numbers of a root window property, e.g. _NET_WORKAREA."""
        out = self.run("xprop", "-root", name, check=False)
        _, _, values = out.partition("=")
        return [int(v, 0) for v in values.replace(",", " ").split() if v.strip().lstrip("-").isalnum()]

    def window_cardinals(self, window, name):
        """The numbers of a window's property, e.g. _NET_FRAME_EXTENTS; empty when it is missing."""
        out = self.run("xprop", "-id", str(window), name, check=False)
        _, _, values = out.partition("=")
        return [int(v, 0) for v in values.replace(",", " ").split() if v.strip().lstrip("-").isalnum()]

    def wm_state(self, window):
        """The state the window manager gives a window (WM_STATE): "Normal", "Iconic" (minimised),
        "Withdrawn", or None while it gives none (a window it does not manage)."""
        out = self.run("xprop", "-id", str(window), "WM_STATE", check=False)
        _, found, state = out.partition("window state:")
        return state.split()[0] if found and state.split() else None

    def frame_geometry(self, window):
        """(x, y, width, height) of the frame the window manager draws around a window, in root
        coordinates."""
        x, y, width, height, _ = self.geometry(window)
        left, right, top, bottom = (self.window_cardinals(window, "_NET_FRAME_EXTENTS") + [0, 0, 0, 0])[:4]
        return x - left, y - top, width + left + right, height + top + bottom

    def work_area(self):
        """(x, y, width, height) of the current desktop's work area."""
        return tuple(self.root_cardinals("_NET_WORKAREA")[:4])

    def active_window(self):
        """The window manager's active window, or 0."""
        out = self.run("xprop", "-root", "_NET_ACTIVE_WINDOW", check=False)
        _, _, value = out.partition("#")
        try:
            return int(value.split(",")[0].strip(), 16)
        except ValueError:
            return 0

    def geometry(self, window):
        """(x, y, width, height, mapped) of a window, in root coordinates."""
        info = self.window_info(window)
        return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]), int(info["Width"]),
                int(info["Height"]), info["Map State"] == "IsViewable")

    def set_fullscreen(self, window):
        """Asks the window manager to make the window full screen."""
        self.send_client_message(window, "_NET_WM_STATE", [1, "_NET_WM_STATE_FULLSCREEN", 0, 1], to_root=True)

    def start_other_application(self, title):
        """A small window of another program (xmessage) that has the focus; returns its id."""
        self.start_helper("xmessage", "-title", title, "-geometry", "300x80+40+40", "another application")
        found = wait_for(lambda: self.windows_named(title))
        if not found:
            raise RuntimeError("the other application did not start")
        window = found[0]
        self.run("xdotool", "windowactivate", "--sync", str(window), check=False)
        wait_for(lambda: self.active_window() == window)
        return window

    def copy(self, text):
        """Puts a text (str or bytes) on the CLIPBOARD as a program does; xclip keeps serving it."""
        data = text.encode() if isinstance(text, str) else text
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=data, env=self.env(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

    def copy_for_one_reader(self, text):
        """Puts a text on the CLIPBOARD for one request and returns the xclip that serves it, once
        it holds the selection; that xclip ends when a program has read the text."""
        data = text.encode() if isinstance(text, str) else text
        owner = subprocess.Popen(["xclip", "-quiet", "-loops", "1", "-selection", "clipboard", "-i"],
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 env=self.env())
        owner.stdin.write(data)
        owner.stdin.close()
        if not owner.stderr.readline().startswith(b"Waiting"):
            raise RuntimeError("xclip did not take the clipboard")
        return owner

    def copy_and_wait_until_read(self, text, timeout=30.0):
        """Copies a text and returns once a program has read it: the application's watcher reads
        every text that is copied, whatever it then makes of it."""
        owner = self.copy_for_one_reader(text)
        try:
            owner.wait(timeout)
        except subprocess.TimeoutExpired:
            owner.kill()
            raise AssertionError("nothing read the copied text") from None

    def click(self, x, y, button=1, repeat=1):
        self.run("xdotool", "mousemove", str(x), str(y), "click", "--repeat", str(repeat), "--delay", "60",
                 str(button))

    def keys(self, *names):
        for name in names:
            self.run("xdotool", "key", name)
            time.sleep(0.05)

    def type_text(self, text):
        """Types a text on the keyboard into whatever has the focus."""
        self.run("xdotool", "type", "--delay", "20", text)

    DRAG_SOURCE = r"""
import sys
import gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
uri = sys.argv[1]
window = Gtk.Window(title="drag-source")
window.set_default_size(120, 120)
window.move(1100, 40)
box = Gtk.EventBox()
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY | Gdk.DragAction.LINK)
box.drag_source_add_uri_targets()
box.drag_source_add_text_targets()
def give(widget, context, data, info, time):
    data.set_uris([uri])
    data.set_text(uri, -1)
    print("delivered", flush=True)
box.connect("drag-data-get", give)
box.connect("drag-end", lambda *a: print("ended", flush=True))
window.connect("map-event", lambda *a: print("ready", flush=True))
window.show_all()
Gtk.main()
"""

    def drop_uri(self, window, uri):
        """Drags a link from another program onto the middle of a window, as a user does with the
        mouse; true when the window took the link."""
        source = subprocess.Popen([PYTHON3, "-c", self.DRAG_SOURCE, uri], env=self.env(), stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        try:
            if source.stdout.readline().strip() != "ready":
                return False
            time.sleep(0.3)
            info = self.window_info(window)
            x = int(info["Absolute upper-left X"]) + int(info["Width"]) // 2
            y = int(info["Absolute upper-left Y"]) + int(info["Height"]) // 2
            self.run("xdotool", "mousemove", "1160", "100", "mousedown", "1")
            for step in range(1, 21):
                self.run("xdotool", "mousemove", str(1160 + (x - 1160) * step // 20), str(100 + (y - 100) * step // 20))
                time.sleep(0.05)
            time.sleep(0.3)
            self.run("xdotool", "mouseup", "1")
            lines = []
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and "ended" not in lines:
                lines.append(source.stdout.readline().strip())
            return "delivered" in lines
        finally:
            source.terminate()
            source.wait()

    def click_target(self, area):
        """Another program's window over `area` (x, y, width, height) that counts the clicks it
        gets; a window above it (the prompt) takes them instead."""
        return ClickTarget(self, area)

    def screenshot(self, name, window="root", area=None):
        """Keeps a picture of a window (or the whole screen, or an `area` (x, y, width, height)
        of it) under the artefacts folder."""
        os.makedirs(ARTIFACTS, exist_ok=True)
        shot = os.path.join(ARTIFACTS, name)
        crop = ["-crop", "%dx%d+%d+%d" % (area[2], area[3], area[0], area[1])] if area else []
        self.run("import", "-window", str(window), *crop, "+repage", shot)
        return shot

    @staticmethod
    def pixel(shot, x, y):
        """(red, green, blue) of one pixel of a picture."""
        out = subprocess.run(["convert", shot, "-crop", "1x1+%d+%d" % (x, y), "+repage", "-depth", "8", "txt:-"],
                             capture_output=True, text=True, check=True).stdout
        return tuple(int(v) for v in out.split("(")[1].split(")")[0].split(",")[:3])

    @staticmethod
    def pixels(shot, area):
        """{(x, y): (red, green, blue)} of every pixel of an `area` (x, y, width, height) of a picture,
        read at once."""
        x0, y0, width, height = area
        out = subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (width, height, x0, y0), "+repage",
                              "-depth", "8", "txt:-"], capture_output=True, text=True, check=True).stdout
        found = {}
        for line in out.splitlines()[1:]:
            where, _, colour = line.partition(":")
            x, y = (int(v) for v in where.split(","))
            found[(x0 + x, y0 + y)] = tuple(int(v) for v in colour.split("(")[1].split(")")[0].split(",")[:3])
        return found

    def watch_colours(self, points, first_change_shot):
        """From now until its `stop`, the colours the screen shows at `points` (x, y), sampled
        every few milliseconds; a picture of the screen named `first_change_shot` is kept as soon
        as one of them changes."""
        return ColourWatch(self, points, first_change_shot)

    def close(self):
        stop_processes([self.xvfb] + self.helpers)
        shutil.rmtree(self.home, ignore_errors=True)


class ColourWatch:
    """See Display.watch_colours. `stop` gives every (red, green, blue) seen, in the order they
    first appeared."""

    ALL_PLANES = 0xFFFFFFFF
    Z_PIXMAP = 2
    # Often enough to see a frame that stays for a tenth of a second; rarely enough to leave the
    # X server to the application.
    INTERVAL = 0.005

    def __init__(self, display, points, first_change_shot):
        self.display = display
        self.points = points
        self.first_change_shot = first_change_shot
        self.seen = []
        self.shot = None
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.sample, daemon=True)
        self.thread.start()

    def sample(self):
        xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        xlib.XGetImage.restype = ctypes.c_void_p
        xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                   ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        xlib.XGetPixel.restype = ctypes.c_ulong
        xlib.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        xlib.XDestroyImage.argtypes = [ctypes.c_void_p]
        xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        dpy = xlib.XOpenDisplay(self.display.name.encode())
        root = xlib.XDefaultRootWindow(dpy)
        first = None
        while not self.stopping.wait(self.INTERVAL):
            colours = []
            for x, y in self.points:
                image = xlib.XGetImage(dpy, root, x, y, 1, 1, self.ALL_PLANES, self.Z_PIXMAP)
                pixel = xlib.XGetPixel(image, 0, 0)
                xlib.XDestroyImage(image)
                colours.append(((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF))
            self.seen += [colour for colour in dict.fromkeys(colours) if colour not in self.seen]
            if first is None:
                first = colours
            elif self.shot is None and colours != first:
                self.shot = self.display.screenshot(self.first_change_shot)
        xlib.XCloseDisplay(dpy)

    def stop(self):
        self.stopping.set()
        self.thread.join()
        return self.seen


class ClickTarget:
    """An undecorated GTK window of another program; see `Display.click_target`."""

    PROGRAM = r"""
import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
x, y, width, height = map(int, sys.argv[1:5])
window = Gtk.Window(title="click-target")
window.set_decorated(False)
window.set_default_size(width, height)
window.move(x, y)
box = Gtk.EventBox()
window.add(box)
box.connect("button-press-event", lambda widget, event: print("click", flush=True))
window.connect("map-event", lambda *a: print("ready", flush=True))
window.show_all()
Gtk.main()
"""

    def __init__(self, display, area):
        self.display = display
        self.area = area
        self.process = subprocess.Popen([PYTHON3, "-c", self.PROGRAM, *map(str, area)], env=display.env(),
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        display.helpers.append(self.process)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError("the click target did not start")
        self.lines = []
        threading.Thread(target=self.lines.extend, args=(self.process.stdout,), daemon=True).start()
        window = wait_for(lambda: self.display.windows_named("click-target"))
        if not window or self.display.geometry(window[0])[:4] != tuple(area):
            raise RuntimeError("the click target is not where it was asked to be")

    def clicks(self):
        return sum(1 for line in list(self.lines) if line.strip() == "click")

    def takes_a_click(self, x, y):
        """Clicks at (x, y) of the screen; true when this window got the click."""
        before = self.clicks()
        self.display.click(x, y)
        return bool(wait_for(lambda: self.clicks() > before, timeout=2))


class SessionBus:
    """A private D-Bus session bus for one test; `address` goes into the application's
    environment as DBUS_SESSION_BUS_ADDRESS."""

    def __init__(self):
        # Services the bus starts on demand get the daemon's environment: a home of their own, so
        # that nothing they write lands in the real one.
        self.home = tempfile.mkdtemp(prefix="tesmar-e2e-bus-")
        os.makedirs(self.home + "/run", mode=0o700)
        daemon_env = {**os.environ, "HOME": self.home, "XDG_CONFIG_HOME": self.home + "/config",
                      "XDG_DATA_HOME": self.home + "/data", "XDG_CACHE_HOME": self.home + "/cache",
                      "XDG_RUNTIME_DIR": self.home + "/run"}
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=daemon_env)
        self.address = self.daemon.stdout.readline().strip()
        if not self.address:
            self.daemon.kill()
            raise RuntimeError("dbus-daemon did not start")
        self.services = []

    def env(self):
        # No accessibility bus on a private session bus: it is not ours to start.
        return {"DBUS_SESSION_BUS_ADDRESS": self.address, "NO_AT_BRIDGE": "1"}

    def start_service(self, *command, wait_for_name=None, wait_for_object=None, talk=False):
        """Runs a program on this bus; returns once it owns `wait_for_name`, when given, and once
        the object `wait_for_object` = (path, interface) under that name answers with it: some
        services own their name before they export their objects. With `talk` the test writes
        to its standard input."""
        process = subprocess.Popen(command, env={**os.environ, **self.env()}, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, stdin=subprocess.PIPE if talk else None, text=True)
        self.services.append(process)
        if wait_for_name and not wait_for(lambda: self.name_has_owner(wait_for_name)):
            raise RuntimeError("%s did not appear on the session bus" % wait_for_name)
        if wait_for_object and not wait_for(lambda: self.object_offers(wait_for_name, *wait_for_object)):
            raise RuntimeError("%s did not export %s" % (wait_for_name, wait_for_object[0]))
        return process

    def connect(self):
        import dbus  # python3-dbus; only the tests that use a bus need it
        return dbus.bus.BusConnection(self.address)

    def call(self, name, path, method, *args):
        """The printed reply of one method call (empty when the call fails)."""
        return subprocess.run(["dbus-send", "--bus=" + self.address, "--print-reply", "--dest=" + name, path, method,
                               *args], capture_output=True, text=True).stdout

    def name_has_owner(self, name):
        reply = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                          "string:" + name)
        return "boolean true" in reply

    def object_offers(self, name, path, interface):
        reply = self.call(name, path, "org.freedesktop.DBus.Introspectable.Introspect")
        return 'interface name="%s"' % interface in reply

    def close(self):
        stop_processes([self.daemon] + self.services)
        shutil.rmtree(self.home, ignore_errors=True)


class MediaSite:
    """A small video site on 127.0.0.1: a clip and a thumbnail made with ffmpeg, pages that
    point at them through og:title, og:image and og:video. Paths under /slow/ trickle out."""

    CLIP = "clip.mp4"
    SLOW_CLIP = "slow/clip.mp4"

    def __init__(self, ffmpeg="/usr/bin/ffmpeg"):
        self.root = tempfile.mkdtemp(prefix="tesmar-e2e-site-")
        clip = make_test_video(os.path.join(self.root, self.CLIP), ffmpeg=ffmpeg)
        subprocess.run([ffmpeg, "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180",
                        "-frames:v", "1", os.path.join(self.root, "thumb.png")], check=True)
        # An old Last-Modified: the application must still find the fresh file.
        old = datetime(2001, 1, 1, tzinfo=timezone.utc).timestamp()
        os.utime(clip, (old, old))
        self.request_log = os.path.join(self.root, ".requests")
        self.server = subprocess.Popen([PYTHON3, MEDIA_SERVER, self.root, self.request_log], stdout=subprocess.PIPE,
                                       text=True)
        self.port = int(self.server.stdout.readline())

    def url(self, path):
        return "http://127.0.0.1:%d/%s" % (self.port, path)

    def requested_paths(self):
        """Every path asked for so far, in order."""
        if not os.path.exists(self.request_log):
            return []
        with open(self.request_log, encoding="utf-8") as log:
            return [line for line in log.read().splitlines() if not line.startswith("#")]

    def add_page(self, name, title, video_path=CLIP, thumbnail="thumb.png"):
        """A page whose og:video is `video_path` and og:image `thumbnail` on this site; returns its
        link."""
        with open(os.path.join(self.root, name), "w", encoding="utf-8") as page:
            page.write('<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>page</title>\n'
                       '<meta property="og:title" content="%s">\n'
                       '<meta property="og:image" content="%s">\n'
                       '<meta property="og:video" content="%s">\n'
                       '</head><body></body></html>\n' % (title, self.url(thumbnail), self.url(video_path)))
        return self.url(name)

    def add_image(self, name, width, height, source="testsrc2", ffmpeg="/usr/bin/ffmpeg"):
        """A picture of width x height under `name` (its kind follows the extension) from ffmpeg's
        `source` filter, or random pixels for "noise"; returns the name."""
        size = "%dx%d" % (width, height)
        lavfi = ("nullsrc=size=%s,geq=random(1)*255:random(2)*255:random(3)*255" % size if source == "noise"
                 else "%s=size=%s" % (source, size))
        subprocess.run([ffmpeg, "-loglevel", "error", "-y", "-f", "lavfi", "-i", lavfi, "-frames:v", "1",
                        os.path.join(self.root, name)], check=True)
        return name

    def close(self):
        self.server.terminate()
        self.server.wait()
        shutil.rmtree(self.root, ignore_errors=True)


# Set in the environment of a run in a mount namespace of its own (run_in_own_mount_namespace).
OWN_MOUNT_NAMESPACE = "TESMAR_E2E_OWN_MOUNT_NAMESPACE"


def run_in_own_mount_namespace():
    """Runs this script again, as the same process, in a mount namespace of its own, where what it
    mounts (SystemBus) is seen only by it and what it starts. Returns only where that cannot be
    had (not root, or a machine that does not allow it), or once it runs there."""
    if os.environ.get(OWN_MOUNT_NAMESPACE) == "1" or os.geteuid() != 0:
        return
    if subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode != 0:
        return
    os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", "--", sys.executable] + sys.argv,
               {**os.environ, OWN_MOUNT_NAMESPACE: "1"})


def end_with_this_process():
    """For a child's preexec_fn: the kernel ends the child when this process ends, however."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


class SystemBus:
    """The machine's own system bus configuration (dbus-daemon --system: its policy files, the
    services it may start, its helper that starts them as their users) at the system bus's
    address, but in this test's mount namespace (run_in_own_mount_namespace), where the address
    names a folder of the test's: the machine's own bus, where one runs, is never reached. The
    services it started (`names`) end with it."""

    FOLDER = "/run/dbus"

    def __init__(self, names=()):
        if os.environ.get(OWN_MOUNT_NAMESPACE) != "1" or not os.path.isdir(self.FOLDER):
            raise unittest.SkipTest("a system bus of the test's own needs a mount namespace of its own (root) "
                                    "and the folder %s" % self.FOLDER)
        self.names = names
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", self.FOLDER], check=True)
        # A session of its own, as a daemon of the system's has, and gone with the test.
        self.daemon = subprocess.Popen(["dbus-daemon", "--system", "--nofork", "--nopidfile", "--print-address=1"],
                                       stdout=subprocess.PIPE, text=True, start_new_session=True,
                                       preexec_fn=end_with_this_process)
        if not self.daemon.stdout.readline().strip():
            self.close()
            raise RuntimeError("the system bus did not start")

    def owner(self, name):
        """The id of the process that owns `name` on the bus, or None."""
        asked = subprocess.run(["gdbus", "call", "--system", "--dest", "org.freedesktop.DBus", "--object-path",
                                "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                name], capture_output=True, text=True)
        found = re.search(r"uint32 (\d+)", asked.stdout)
        return int(found.group(1)) if found else None

    def close(self):
        started = [pid for pid in map(self.owner, self.names) if pid]
        self.daemon.kill()
        self.daemon.wait()
        for pid in started:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        subprocess.run(["umount", "--lazy", self.FOLDER], capture_output=True)


class UpdateFeed:
    """An update feed over HTTPS on 127.0.0.1, its certificate from a test CA made here. Started
    with `app_env()`, the application trusts that CA and, being in automation mode, asks this
    feed's latest.json instead of its built-in endpoint."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tesmar-e2e-feed-")
        self.certs = tempfile.mkdtemp(prefix="tesmar-e2e-certs-")
        subprocess.run([PYTHON3, UPDATE_SERVER, "certs", self.certs], check=True)
        self.server = subprocess.Popen(
            [PYTHON3, UPDATE_SERVER, "serve", self.root, os.path.join(self.certs, "good.pem"),
             os.path.join(self.certs, "good.key")], stdout=subprocess.PIPE, text=True)
        self.port = int(self.server.stdout.readline())

    def url(self, path):
        return "https://127.0.0.1:%d/%s" % (self.port, path)

    def put(self, name, data):
        with open(os.path.join(self.root, name), "wb") as out:
            out.write(data.encode() if isinstance(data, str) else data)

    def release(self, version, notes=None, package=b"#!/bin/sh\n", signature="c2ln", platform="linux-x86_64"):
        """latest.json offers `version` under the `platform` key, with `package` as its download."""
        self.put("package", package)
        self.put("latest.json", json.dumps({
            "version": version, "notes": notes, "pub_date": "2025-03-01T08:00:00Z",
            "platforms": {platform: {"url": self.url("package"), "signature": signature}}}))

    def requests(self):
        """The paths the feed was asked for, in order."""
        log = os.path.join(self.root, "requests.log")
        if not os.path.exists(log):
            return []
        with open(log) as lines:
            return [json.loads(line)["path"] for line in lines]

    def app_env(self):
        return {"SSL_CERT_FILE": os.path.join(self.certs, "ca.pem"), "TESMAR_UPDATE_ENDPOINT": self.url("latest.json")}

    def close(self):
        self.server.terminate()
        self.server.wait()
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.rmtree(self.certs, ignore_errors=True)


# The sanitizers' options, of which `suppressions` names a file the program reads.
SANITIZER_OPTIONS = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS")


def options_with_copies(name, options, folder):
    """Sanitizer options (`name`=`options`, "key=value" separated by ":") whose suppressions file is
    a copy in `folder` that everybody may read."""
    kept = []
    for option in options.split(":"):
        key, _, value = option.partition("=")
        if key == "suppressions" and value:
            copy = os.path.join(folder, name.lower() + "-" + os.path.basename(value))
            shutil.copyfile(value, copy)
            os.chmod(copy, 0o644)
            option = key + "=" + copy
        kept.append(option)
    return ":".join(kept)


def sign_with_a_key_of_our_own(data):
    """Base64 of a minisign signature of `data` by a key that is not the application's."""
    with tempfile.TemporaryDirectory() as folder:
        secret = os.path.join(folder, "key.sec")
        package = os.path.join(folder, "package")
        subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(folder, "key.pub"), "-s", secret],
                       check=True, capture_output=True)
        with open(package, "wb") as out:
            out.write(data)
        subprocess.run(["minisign", "-S", "-s", secret, "-m", package], check=True, capture_output=True)
        with open(package + ".minisig", "rb") as signature:
            return base64.b64encode(signature.read()).decode()


class App:
    """The real application on a display with a home folder of the test's: in automation mode, driven
    through WebDriver, or (`driven=False`) as a plain process whose exit code can be read, then
    started through the command `under` (e.g. ("nohup",), or UNDER_NO_USER_NAMESPACES) when given.
    `program` runs instead of the tested build (an installed or unpacked copy). A plain process
    may run as another local user (`user`, e.g. "nobody": the home folder becomes theirs, and they
    run a copy of the program)."""

    def __init__(self, display, home, extra_env=None, driven=True, program=None, under=(), user=None):
        self.display = display
        self.program = program or APP
        self.home = home
        self.driver = None
        self.process = None
        self.dialog_answer = self.home + "/dialog-answer.json"
        # The environment is the application's; the test's own is put back on close.
        self.saved_env = dict(os.environ)
        os.environ.update({"DISPLAY": display.name, "HOME": self.home, "TESMAR_AUTOMATION": "1",
                           "TESMAR_AUTOMATION_DIALOG_ANSWER": self.dialog_answer,
                           "WEBKIT_DISABLE_COMPOSITING_MODE": "1", "XDG_DATA_HOME": self.home + "/data",
                           "XDG_CONFIG_HOME": self.home + "/config", "XDG_CACHE_HOME": self.home + "/cache",
                           "XDG_RUNTIME_DIR": self.home + "/run"})
        os.makedirs(self.home + "/run", mode=0o700, exist_ok=True)
        # The main page asks for updates by itself: without a test feed it asks a local port
        # that refuses (outside automation mode through it as a proxy), so no test reaches the
        # real feed.
        self.refusing_port = socket.socket()
        self.refusing_port.bind(("127.0.0.1", 0))
        refusing = "127.0.0.1:%d" % self.refusing_port.getsockname()[1]
        os.environ["TESMAR_UPDATE_ENDPOINT"] = "https://%s/latest.json" % refusing
        os.environ.update(extra_env or {})
        self.log = []
        self.exit_code = None  # once the application has ended
        self.exit_code_read = False  # the test has looked at the exit code itself
        self.terminated = False  # the harness ended the application with SIGTERM
        self.ended = False  # the application has ended and its exit status was read
        self.closed = False
        self.program_copy = None
        if not driven:
            del os.environ["TESMAR_AUTOMATION"]
            os.environ["https_proxy"] = "http://" + refusing
            as_user = self.command_as(user) if user is not None else [self.program]
            self.process = subprocess.Popen([*under, *as_user], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                            text=True, errors="replace")
            threading.Thread(target=self.log.extend, args=(self.process.stdout,), daemon=True).start()
            return
        # The driver starts a launcher that runs the application in the background: the driver
        # kills what it started when its session ends, and the application must be free to end
        # by itself, so that its exit status and what it printed can be checked.
        self.run_dir = tempfile.mkdtemp(prefix="tesmar-e2e-run-")
        self.output = os.path.join(self.run_dir, "output")
        self.pid_file = os.path.join(self.run_dir, "pid")
        self.status_file = os.path.join(self.run_dir, "status")
        launcher = os.path.join(self.run_dir, "launch")
        with open(launcher, "w", encoding="utf-8") as script:
            paths = (os.path.abspath(self.program), self.output, self.pid_file, self.status_file)
            script.write('#!/bin/sh\n%s "$@" >%s 2>&1 &\necho $! >%s\nwait $!\necho $? >%s\n'
                         % tuple(shlex.quote(path) for path in paths))
        os.chmod(launcher, 0o755)
        options = Options()
        options.binary_location = launcher
        options.set_capability("browserName", "Tesmar")
        self.driver = webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver", options=options)
        self.driver.set_script_timeout(10)

    def command_as(self, user):
        """The command that runs a copy of the program as `user`, who gets the home folder. What
        else the run reads (the program, the files the sanitizers' options name) they find in a
        folder of the test's own: the folders above the checkout may be closed to them."""
        account = pwd.getpwnam(user)
        self.program_copy = tempfile.mkdtemp(prefix="tesmar-e2e-program-")
        os.chmod(self.program_copy, 0o755)
        program = shutil.copy(self.program, self.program_copy)
        os.chmod(program, 0o755)
        for name in SANITIZER_OPTIONS:
            if name in os.environ:
                os.environ[name] = options_with_copies(name, os.environ[name], self.program_copy)
        for folder, _, files in os.walk(self.home):
            for name in [folder] + [os.path.join(folder, f) for f in files]:
                os.chown(name, account.pw_uid, account.pw_gid)
        return ["/usr/bin/setpriv", "--reuid=%d" % account.pw_uid, "--regid=%d" % account.pw_gid, "--clear-groups",
                program]

    def log_lines(self, text):
        """The lines the application has printed so far that hold `text` (with `driven=False`)."""
        return [line for line in list(self.log) if text in line]

    def output_lines(self):
        """Every line the application has printed so far, on standard output and error."""
        if self.driver is None:
            return list(self.log)
        with open(self.output, encoding="utf-8", errors="replace") as output:
            return output.read().splitlines(keepends=True)

    def wait_for_exit(self, timeout=10):
        """The exit code of an application started with `driven=False`, or None while it runs;
        the test then judges the code itself."""
        try:
            self.exit_code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        self.exit_code_read = True
        return self.exit_code

    def wait_for_end(self, timeout=30):
        """The exit code of an application that ends by itself (its tray's quit, a signal), driven
        or not, or None while it runs; the test then judges the code itself."""
        if self.process is not None:
            code = self.wait_for_exit(timeout)
        else:
            code = self.reap(self.pid, timeout)
            if code is not None:
                self.exit_code, self.exit_code_read = code, True
        self.ended = code is not None
        return code

    def kill(self):
        """Ends the application at once with SIGKILL, as a crash or the system's out-of-memory
        killer does: nothing of it runs at its end. Its ending is then not judged."""
        os.kill(self.pid, signal.SIGKILL)
        if self.wait_for_end(timeout=10) is None:
            raise AssertionError("the application outlived SIGKILL")

    def data_folder(self, *parts):
        """A path in the application's own data folder."""
        return os.path.join(self.home, "data", "app.tesmar.desktop", *parts)

    def tray_icon(self):
        """The icon's window inside the notification area, once it is there."""
        # Generous: a sanitizer build on a busy machine takes a while to reach its set-up hook.
        icons = wait_for(lambda: [w for w in self.display.windows_named(TRAY_TOOLTIP) if self.display.geometry(w)[4]],
                         timeout=40)
        if not icons:
            raise AssertionError("the icon never appeared in the notification area")
        return icons[0]

    def quit_from_tray(self):
        """Chooses the tray menu's last entry, "退出", with the pointer: a right click on the icon,
        then a click on the bottom of the menu once it is there."""
        icon = self.tray_icon()
        x, y, width, height, _ = self.display.geometry(icon)

        def menus():
            return [w for w in self.display.windows_of_class("tesmar") if self.display.geometry(w)[4]
                    and w != icon and self.display.geometry(w)[2:4] not in ((360, 184), (960, 720))]

        before = set(menus())
        self.display.click(x + width // 2, y + height // 2, button=3)
        opened = wait_for(lambda: set(menus()) - before)
        if not opened:
            raise AssertionError("the tray menu did not open")
        mx, my, mwidth, mheight, _ = self.display.geometry(opened.pop())
        self.display.click(mx + mwidth // 2, my + mheight - 12)

    def switch_to_page(self, page):
        """Drives the view that shows `page` ("index.html", "prompt.html") from now on."""
        for handle in self.driver.window_handles:
            self.driver.switch_to.window(handle)
            if self.driver.current_url.endswith("/" + page):
                return
        raise AssertionError("no view shows " + page)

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

    def start_invoke(self, command, args):
        """Starts a page's invoke without waiting; read its answer with `invoke_answer`."""
        return self.driver.execute_script(
            "window.__e2eCalls = window.__e2eCalls || [];"
            "const slot = window.__e2eCalls.push(null) - 1;"
            "window.__TESMAR_INTERNALS__.invoke(arguments[0], arguments[1]).then("
            "  (value) => { window.__e2eCalls[slot] = ['ok', value]; },"
            "  (error) => { window.__e2eCalls[slot] = ['err', error]; });"
            "return slot;", command, args)

    def invoke_answer(self, slot):
        """['ok', value] or ['err', error] of a started invoke; None while it waits."""
        return self.driver.execute_script("return (window.__e2eCalls || [])[arguments[0]] || null;", slot)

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

    def stop_page_hearing_events(self, page):
        """The page's script no longer hears any event (as when it has broken): every callback
        it registered with the bridge is dropped."""
        self.switch_to_page(page)
        self.driver.execute_script(
            "for (let id = 1; id < 10000; id++) window.__TESMAR_INTERNALS__.unregisterCallback(id);")

    def wait_for_page(self, selector, timeout=10.0):
        return wait_for(lambda: self.driver.execute_script(
            "return document.querySelector(arguments[0]) !== null;", selector), timeout)

    def text_of(self, selector):
        """textContent, which also reads clipped elements (WebDriver's text does not)."""
        return self.driver.execute_script(
            "const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", selector)

    def history_cards(self):
        """The main page's shown history cards, newest first: id, title, link, meta (file name and
        time), whether the thumbnail is a picture, its size in pixels and the length of its data
        URL, and whether the card shows its mark instead."""
        return self.driver.execute_script("""
            return [...document.querySelectorAll(".download-card")].filter((card) => !card.hidden).map((card) => {
              const image = card.querySelector("img");
              return {
                id: card.dataset.historyId,
                title: card.querySelector(".download-card-title").textContent,
                link: card.querySelector(".download-card-link").textContent,
                meta: card.querySelector(".download-card-meta").textContent,
                imageShown: !image.hidden && image.complete && image.naturalWidth > 0,
                imageSize: [image.naturalWidth, image.naturalHeight],
                imageSourceLength: (image.getAttribute("src") || "").length,
                markShown: !card.querySelector(".download-card-mark").hasAttribute("hidden"),
              };
            });""")

    def element_area(self, window, selector):
        """(x, y, width, height) of an element of the current page within `window`'s picture, cut
        to the part of it that the window shows."""
        rect = self.driver.execute_script(
            "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return [r.left, r.top, r.width, Math.min(r.height, window.innerHeight - r.top)];", selector)
        return tuple(max(0, int(v)) for v in rect)

    def click_element(self, window, selector):
        """A real pointer click in the middle of an element of the current page, shown in `window`."""
        rect = self.driver.execute_script(
            "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return [r.left + r.width / 2, r.top + r.height / 2];", selector)
        x, y = self.display.geometry(window)[:2]
        self.display.click(x + int(rect[0]), y + int(rect[1]))

    def prompt_window(self):
        """The clipboard prompt's window (360 × 184, titled Tesmar), mapped or not."""
        found = [w for w in self.display.windows_named("Tesmar") if self.display.geometry(w)[2:4] == (360, 184)]
        return found[0] if found else None

    def main_window(self):
        """The mapped application window titled Tesmar."""
        found = wait_for(lambda: [w for w in self.display.windows_named("Tesmar")
                                  if self.display.window_info(w)["Map State"] == "IsViewable"
                                  and self.display.window_info(w)["Width"] != "10"])
        return found[0] if found else None

    @property
    def pid(self):
        """The application's process id."""
        if self.process is not None:
            return self.process.pid
        found = wait_for(lambda: os.path.exists(self.pid_file) and open(self.pid_file).read().strip())
        if not found:
            raise AssertionError("the application is not running")
        return int(found)

    def web_processes(self):
        """Ids of the application's WebKit web processes (the pages' renderers)."""
        return [pid for pid in descendants(self.pid) if process_name(pid) == "WebKitWebProces"]

    def close(self):
        """Ends the application and checks how it ended: a driven one ends with its session and
        code 0, a plain one with the code the test read, or by the harness's SIGTERM; neither
        may print a sanitizer's report. Once is enough: a restarted application was closed already."""
        if self.closed:
            return
        self.closed = True
        try:
            if self.driver is not None:
                self.end_driven_application()
            elif self.process.poll() is None:
                self.process.terminate()
                self.terminated = True
                self.exit_code = self.process.wait()
            else:
                self.exit_code = self.process.returncode
            self.check_ending()
        finally:
            self.clean_up()

    def end_driven_application(self):
        pid = self.pid
        try:
            # The driver answers the end of a session whose main window only hides with "no such
            # window"; the application's own exit status below tells whether it ended well.
            self.driver.quit()
        except Exception:  # noqa: BLE001 - the exit status is the verdict
            pass
        if not self.ended:
            self.exit_code = self.reap(pid, timeout=30)
            if self.exit_code is None:
                os.kill(pid, signal.SIGTERM)
                self.terminated = True
                self.exit_code = self.reap(pid, timeout=10)
        with open(self.output, encoding="utf-8", errors="replace") as output:
            self.log = output.read().splitlines(keepends=True)

    def reap(self, pid, timeout):
        """The exit code of the application once it has ended, or None: from the launcher when
        the application ended first, else as our orphan."""
        def ended():
            try:
                done, status = os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:  # still the launcher's child, or the launcher waited for it
                if process_status(pid) is not None:
                    return None
                code = wait_for(lambda: os.path.exists(self.status_file) and open(self.status_file).read().strip(),
                                timeout=5)
                if not code:
                    raise AssertionError("the application %d ended unseen" % pid)
                code = int(code)
                return (128 - code if code > 128 else code,)  # the shell's 128 + N for signal N
            return (os.waitstatus_to_exitcode(status),) if done else None
        found = wait_for(ended, timeout, interval=0.05)
        return found[0] if found else None

    def check_ending(self):
        output = "".join(self.log)
        report = SANITIZER_REPORT.search(output)
        if report:
            raise AssertionError("the application printed a sanitizer's report:\n" + output[report.start():][:8000])
        if self.terminated:
            if self.driver is not None:
                raise AssertionError("the application did not end with its session")
            if self.exit_code not in (-signal.SIGTERM, 0):
                raise AssertionError("the application ended with %s when asked to stop:\n%s"
                                     % (self.exit_code, output[-4000:]))
        elif not self.exit_code_read and self.exit_code != 0:
            raise AssertionError("the application ended with %s:\n%s" % (self.exit_code, output[-4000:]))

    def clean_up(self):
        if self.driver is not None:
            shutil.rmtree(self.run_dir, ignore_errors=True)
        if self.program_copy is not None:
            shutil.rmtree(self.program_copy, ignore_errors=True)
        self.refusing_port.close()
        os.environ.clear()
        os.environ.update(self.saved_env)


def processes_with_argument(text):
    """Ids of the running processes one of whose arguments is `text`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as cmdline:
                arguments = cmdline.read().split(b"\0")
        except OSError:
            continue
        if text.encode() in arguments:
            found.append(int(entry))
    return found


def helper_processes():
    """Ids of the processes below this test that run a helper staged beside the application
    (FFmpeg, FFprobe, yt-dlp, Node.js): a helper whose application has gone is this process's,
    the subreaper's, as are the running application's."""
    helpers = [path for kind in ("ffmpeg", "ffprobe", "yt-dlp", "node")
               for path in glob.glob(os.path.join(os.path.dirname(APP), kind + "-*-*"))]
    found = []
    for pid in descendants(os.getpid()):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
                arguments = cmdline.read().split(b"\0")
        except OSError:
            continue
        if any(os.fsencode(helper) in arguments for helper in helpers):
            found.append(pid)
    return found


def end_outliving_helpers():
    """Ends every helper still running below this test once its case is over, passed or failed:
    none may outlive the case, whatever the application did."""
    for pid in helper_processes():
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            continue
    wait_for(lambda: not helper_processes(), timeout=10)


def process_status(pid):
    """(name, state, parent id) of a process, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8", errors="replace") as stat:
            text = stat.read()
    except OSError:
        return None
    name = text[text.index("(") + 1:text.rindex(")")]
    state, parent = text[text.rindex(")") + 2:].split()[:2]
    return name, state, int(parent)


def process_name(pid):
    status = process_status(pid)
    return status[0] if status else None


def children(pid):
    """Ids of the processes whose parent is `pid`, zombies included."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            status = process_status(int(entry))
            if status and status[2] == pid:
                found.append(int(entry))
    return found


def descendants(pid):
    """Ids of the processes below `pid`, nearest first."""
    found, queue = [], [pid]
    while queue:
        below = children(queue.pop(0))
        found += below
        queue += below
    return found


def zombie_children(pid):
    """Children of `pid` that have ended and were never waited for."""
    return [child for child in children(pid) if (process_status(child) or ("", "", 0))[1] == "Z"]


def resident_kib(pid):
    """The process's resident memory in KiB."""
    with open("/proc/%d/status" % pid, encoding="utf-8") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for %d" % pid)


def open_descriptors(pid):
    """The descriptor numbers a process holds open."""
    return sorted(int(fd) for fd in os.listdir("/proc/%d/fd" % pid))


class StalledPlaylist:
    """A local playlist whose only segment is a named pipe: whatever reads it waits until `release`."""

    def __init__(self, folder, name="stalled"):
        self.segment = os.path.join(folder, name + "-segment.ts")
        os.mkfifo(self.segment)
        self.path = os.path.join(folder, name + ".m3u8")
        with open(self.path, "w", encoding="utf-8") as playlist:
            playlist.write("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n%s\n#EXT-X-ENDLIST\n"
                           % os.path.basename(self.segment))

    def release(self, timeout=10.0):
        """Ends the segment for the reader waiting on it: it sees an empty pipe that is closed."""
        def open_for_writing():
            try:
                return os.open(self.segment, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:  # nobody reads it yet
                return None

        descriptor = wait_for(open_for_writing, timeout)
        if descriptor is None:
            raise RuntimeError("nothing reads " + self.segment)
        os.close(descriptor)


# Mount namespaces, loop devices and a child's end (linux/sched.h, mount.h, loop.h, prctl.h).
CLONE_NEWNS = 0x00020000
MS_REC, MS_PRIVATE, MNT_DETACH = 0x4000, 1 << 18, 2
LOOP_CTL_GET_FREE, LOOP_CONFIGURE, LO_FLAGS_AUTOCLEAR = 0x4C82, 0x4C0A, 4
PR_SET_PDEATHSIG = 1
LIBC = ctypes.CDLL(None, use_errno=True)
LIBC.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_void_p]
LIBC.umount2.argtypes = [ctypes.c_char_p, ctypes.c_int]


def enter_private_mounts():
    """Puts this process in a mount namespace of its own, once: what it mounts from then on only it
    and what it starts see, and the mounts go with them, however they end. Call it before the
    process has a second thread. Gives why it cannot, or None."""
    if getattr(enter_private_mounts, "entered", False):
        return None
    if LIBC.unshare(CLONE_NEWNS) != 0:
        return "no mount namespace: " + os.strerror(ctypes.get_errno())
    # Nothing mounted here may reach the machine's own mounts.
    if LIBC.mount(None, b"/", None, MS_REC | MS_PRIVATE, None) != 0:
        return "mounts stay shared: " + os.strerror(ctypes.get_errno())
    enter_private_mounts.entered = True
    return None


def loop_device(image):
    """A loop device for the image that goes by itself once its last user has closed it: its path
    and a descriptor that holds it until then."""
    control = os.open("/dev/loop-control", os.O_RDWR | os.O_CLOEXEC)
    try:
        number = fcntl.ioctl(control, LOOP_CTL_GET_FREE)
    finally:
        os.close(control)
    path = "/dev/loop%d" % number
    device = os.open(path, os.O_RDWR | os.O_CLOEXEC)
    backing = os.open(image, os.O_RDWR | os.O_CLOEXEC)
    try:
        # struct loop_config: fd, block size, loop_info64 (lo_flags after five 64-bit and three
        # 32-bit fields), reserved.
        info = struct.pack("=5Q4I64s64s32s2Q", 0, 0, 0, 0, 0, 0, 0, 0, LO_FLAGS_AUTOCLEAR, b"", b"", b"", 0, 0)
        fcntl.ioctl(device, LOOP_CONFIGURE, struct.pack("=II", backing, 0) + info + bytes(64))
    except OSError:
        os.close(device)
        raise
    finally:
        os.close(backing)
    return path, device


def end_with_this_process():
    """For a child: it is killed when the thread that started it ends."""
    LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


class Drive:
    """A drive as a desktop mounts it, for a test in a mount namespace of its own
    (`enter_private_mounts`): a new file system of `kind` ("ntfs", "exfat") on a small image,
    mounted at `folder` through the driver a desktop uses (ntfs-3g, exfat-fuse) with the owner
    uid and gid of this process and the further `options`. The driver ends with this process,
    however it ends; `close` unmounts the drive and removes the image. Raises unittest.SkipTest
    with the reason when the machine cannot mount it."""

    DRIVERS = {"ntfs": ("/usr/sbin/mkntfs", "/usr/bin/ntfs-3g"),
               "exfat": ("/usr/sbin/mkfs.exfat", "/usr/sbin/mount.exfat-fuse")}

    def __init__(self, kind, options="", size=32 << 20):
        if not getattr(enter_private_mounts, "entered", False):
            raise RuntimeError("a drive is mounted in a mount namespace of the test's own only")
        maker, driver = self.DRIVERS[kind]
        for tool in (maker, driver):
            if not os.access(tool, os.X_OK):
                raise unittest.SkipTest("%s is missing (scripts/install-deps.sh installs it)" % tool)
        if not os.path.exists("/dev/fuse"):
            raise unittest.SkipTest("no /dev/fuse for the drive's driver")
        self.root = tempfile.mkdtemp(prefix="tesmar-e2e-drive-")
        self.folder = os.path.join(self.root, "drive")
        os.mkdir(self.folder)
        self.driver = None
        image = os.path.join(self.root, "drive.img")
        with open(image, "wb") as out:
            out.truncate(size)
        subprocess.run([maker, image] + (["--fast", "--force", "--quiet"] if kind == "ntfs" else []), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        all_options = ",".join(filter(None, ["uid=%d,gid=%d" % (os.geteuid(), os.getegid()), options]))
        held = None
        if kind == "ntfs":
            command = [driver, "-o", "no_detach," + all_options, image, self.folder]
        else:
            # exFAT's driver takes block devices only when it runs as root; -d keeps it in front.
            try:
                device, held = loop_device(image)
            except OSError as error:
                self.close()
                raise unittest.SkipTest("no loop device for the drive: %s" % error)
            command = [driver, "-d", "-o", all_options, device, self.folder]
        self.log = os.path.join(self.root, "driver.log")
        with open(self.log, "wb") as log:
            self.driver = subprocess.Popen(command, stdout=log, stderr=log, preexec_fn=end_with_this_process)
        wait_for(lambda: self.driver.poll() is not None or self.mounted(), timeout=20)
        if held is not None:
            os.close(held)
        if self.driver.poll() is not None or not self.mounted():
            with open(self.log, encoding="utf-8", errors="replace") as log:
                said = log.read()[-2000:]
            self.close()
            raise unittest.SkipTest("the drive could not be mounted: " + said)

    def mounted(self):
        return os.stat(self.folder).st_dev != os.stat(self.root).st_dev

    def close(self):
        if self.driver is not None:
            LIBC.umount2(os.fsencode(self.folder), MNT_DETACH)
            try:
                self.driver.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.driver.kill()
                self.driver.wait()
            self.driver = None
        shutil.rmtree(self.root, ignore_errors=True)


class AppTestCase(unittest.TestCase):
    """Each case gets its own display and application; `media_site = True` adds the media site,
    `update_feed = True` a local update feed that the application asks instead of its own,
    `desktop = True` a window manager, a compositor (unless `compositor = False`) and a
    notification area (`tray_host`, unless `tray = False`).
    `before_start` runs just before the application starts and may fill `app_env`; with
    `start_app_at_setup = False` the case starts it itself."""

    media_site = False
    update_feed = False
    desktop = False
    compositor = True
    tray = True
    start_app_at_setup = True

    def setUp(self):
        # The last clean-up: after the applications have ended, nothing they started runs on.
        self.addCleanup(end_outliving_helpers)
        self.display = Display()
        self.addCleanup(self.display.close)
        self.tray_host = None
        if self.desktop:
            self.display.start_window_manager()
            if self.compositor:
                self.display.start_compositor()
            if self.tray:
                self.tray_host = self.display.start_tray_host()
        self.site = None
        if self.media_site:
            self.site = MediaSite()
            self.addCleanup(self.site.close)
        self.feed = None
        if self.update_feed:
            self.feed = UpdateFeed()
            self.addCleanup(self.feed.close)
        self.app_env = self.feed.app_env() if self.feed else {}
        self.before_start()
        self.app = self.start_app(extra_env=self.app_env) if self.start_app_at_setup else None

    def before_start(self):
        pass

    def start_app(self, home=None, extra_env=None, driven=True, program=None, under=(), user=None):
        if home is None:
            # Once every application of the case that used it has closed: a restarted one reuses it.
            home = tempfile.mkdtemp(prefix="tesmar-e2e-home-")
            self.addCleanup(shutil.rmtree, home, True)
        app = App(self.display, home, extra_env, driven, program, under, user)
        self.addCleanup(app.close)
        return app

    def start_session_bus(self):
        """A private session bus for the application (its address goes into `app_env`)."""
        bus = SessionBus()
        self.addCleanup(bus.close)
        self.app_env.update(bus.env())
        return bus

    def restart_app(self):
        """Ends the application and starts it again with the same home folder."""
        self.app.close()
        self.app = self.start_app(self.app.home, extra_env=self.app_env)
        return self.app

    # Shortcuts used by most cases.
    @property
    def driver(self):
        return self.app.driver

    def invoke(self, command, args):
        return self.app.invoke(command, args)


def scenario(name):
    """Puts a test class into the scenario `name`: a run takes the classes of the scenario named
    on its command line."""
    def mark(test_class):
        test_class.scenario_name = name
        return test_class
    return mark


# ctest counts a scenario that exits with this code as skipped (SKIP_RETURN_CODE).
SKIPPED_EXIT_CODE = 77


class ReportingAtOnce(unittest.TextTestResult):
    """Prints each failed check when it fails, before the case's clean-ups run: a run that ctest
    ends at its time limit still tells which check failed."""

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.report("FAIL", test, err)

    def addError(self, test, err):
        super().addError(test, err)
        self.report("ERROR", test, err)

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self.report("FAIL" if issubclass(err[0], test.failureException) else "ERROR", subtest, err)

    def report(self, kind, test, err):
        print("\n%s at once: %s\n%s" % (kind, test, self._exc_info_to_string(err, test)), file=sys.stderr, flush=True)


def run_scenario():
    """Runs the classes of the scenario named on the command line. A name that no class carries
    fails; a scenario with a case that could not run here ends as skipped, after its other cases
    passed."""
    main = sys.modules["__main__"]
    classes = [value for value in vars(main).values() if isinstance(value, type)
               and issubclass(value, unittest.TestCase) and value.__dict__.get("scenario_name") == SCENARIO]
    if not classes:
        print("no test class belongs to the scenario %r" % SCENARIO, file=sys.stderr)
        sys.exit(1)
    loader = unittest.TestLoader()
    suite = unittest.TestSuite(loader.loadTestsFromTestCase(test_class) for test_class in classes)
    result = unittest.TextTestRunner(verbosity=2, resultclass=ReportingAtOnce).run(suite)
    if not result.wasSuccessful() or result.testsRun == 0:
        sys.exit(1)
    for case, reason in result.skipped:
        print("SKIPPED %s: %s" % (case.id(), reason))
    sys.exit(SKIPPED_EXIT_CODE if result.skipped else 0)
