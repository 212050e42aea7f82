"""End-to-end tests of the application shell: the real program under a private Xvfb,
its pages driven through WebKitWebDriver, its windows looked at with X11 tools.

usage: shell_e2e.py SCENARIO APP ARTIFACTS_DIR
"""

import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.webkitgtk.options import Options

SCENARIO, APP, ARTIFACTS = sys.argv[1], sys.argv[2], sys.argv[3]


def start_xvfb():
    """Starts Xvfb on a display number it chooses itself; returns (process, ':N')."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        xvfb.kill()
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + number


def x11(display, *command):
    return subprocess.run(command, env={**os.environ, "DISPLAY": display}, capture_output=True, text=True,
                          check=True).stdout


def windows_named(display, title):
    out = subprocess.run(["xdotool", "search", "--all", "--name", "^" + title + "$"],
                         env={**os.environ, "DISPLAY": display}, capture_output=True, text=True).stdout
    return [int(w) for w in out.split()]


def window_info(display, window):
    info = {}
    for line in x11(display, "xwininfo", "-id", str(window)).splitlines():
        key, _, value = line.strip().partition(":")
        info[key.strip()] = value.strip()
    return info


def send_close_request(display, window):
    """What a window manager does when the user closes a window: WM_DELETE_WINDOW."""
    xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    dpy = xlib.XOpenDisplay(display.encode())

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


def wait_for(predicate, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    return predicate()


class ShellTest(unittest.TestCase):
    def setUp(self):
        self.xvfb, self.display = start_xvfb()
        self.home = tempfile.mkdtemp(prefix="tesmar-e2e-home-")
        os.environ.update({"DISPLAY": self.display, "HOME": self.home, "TESMAR_AUTOMATION": "1",
                           "WEBKIT_DISABLE_COMPOSITING_MODE": "1", "XDG_DATA_HOME": self.home + "/data"})
        options = Options()
        options.binary_location = APP
        options.set_capability("browserName", "Tesmar")
        self.driver = webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver", options=options)
        self.driver.set_script_timeout(10)

    def tearDown(self):
        try:
            self.driver.quit()  # the application ends with the session
        except Exception:
            pass
        self.xvfb.terminate()
        self.xvfb.wait()
        shutil.rmtree(self.home, ignore_errors=True)

    def invoke(self, command, args):
        """A page's invoke: ['ok', value] or ['err', error]."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__TESMAR_INTERNALS__.invoke(arguments[0], arguments[1])"
            "  .then((value) => done(['ok', value]), (error) => done(['err', error]));", command, args)


@unittest.skipUnless(SCENARIO == "windows", "windows scenario")
class Windows(ShellTest):
    def test_main_is_shown_at_960_by_720_and_the_prompt_exists_hidden_off_the_taskbar(self):
        def infos():
            # GTK's own 10x10 client-leader window carries the title too; it is no window of ours.
            found = {w: window_info(self.display, w) for w in windows_named(self.display, "Tesmar")}
            return {w: info for w, info in found.items() if info["Width"] != "10"}

        windows = wait_for(lambda: len(infos()) == 2 and infos())
        self.assertTrue(windows, "both windows titled Tesmar exist")
        main = next(w for w, info in windows.items() if info["Map State"] == "IsViewable")
        prompt = next(w for w, info in windows.items() if info["Map State"] == "IsUnMapped")
        self.assertEqual((windows[prompt]["Width"], windows[prompt]["Height"]), ("360", "184"))
        infos = windows
        self.assertEqual((infos[main]["Width"], infos[main]["Height"]), ("960", "720"))
        self.assertIn('"Tesmar"', x11(self.display, "xprop", "-id", str(main), "WM_NAME"))
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", x11(self.display, "xprop", "-id", str(prompt), "_NET_WM_STATE"))
        self.assertNotIn("SKIP_TASKBAR", x11(self.display, "xprop", "-id", str(main), "_NET_WM_STATE"))

        wait_for(lambda: self.driver.execute_script("return document.querySelector('#tesmar-title') !== null"))
        os.makedirs(ARTIFACTS, exist_ok=True)
        shot = os.path.join(ARTIFACTS, "main-window.png")
        x11(self.display, "import", "-window", str(main), shot)
        self.assertGreater(os.path.getsize(shot), 0)

    def test_closing_main_hides_it_and_the_application_keeps_running(self):
        main = wait_for(lambda: [w for w in windows_named(self.display, "Tesmar")
                                 if window_info(self.display, w)["Map State"] == "IsViewable"])
        self.assertTrue(main)
        send_close_request(self.display, main[0])
        self.assertTrue(wait_for(lambda: window_info(self.display, main[0])["Map State"] == "IsUnMapped"))
        self.assertEqual(self.invoke("plugin:window|is_visible", {}), ["ok", False])
        # Still the same living page behind the hidden window.
        self.assertEqual(self.invoke("default_download_dir", {}), ["ok", self.home + "/Downloads"])


@unittest.skipUnless(SCENARIO == "bridge", "bridge scenario")
class Bridge(ShellTest):
    def test_program_commands_answer_exactly_as_the_dispatcher_does(self):
        cases = [
            ("no_such_command", {}, ["err", "Command no_such_command not found"]),
            ("Default_download_dir", {}, ["err", "Command Default_download_dir not found"]),
            ("reveal_path", {}, ["err", "invalid args `path` for command `reveal_path`: "
                                        "command reveal_path missing required key path"]),
            ("set_clipboard_enabled", {"enabled": "false"},
             ["err", "invalid args `enabled` for command `set_clipboard_enabled`: "
                     "invalid type: string \"false\", expected a boolean"]),
            ("default_download_dir", {}, ["ok", self.home + "/Downloads"]),
        ]
        for command, args, answer in cases:
            with self.subTest(command=command):
                self.assertEqual(self.invoke(command, args), answer)

    def test_shell_commands_outside_the_permission_set_are_refused(self):
        for command in ["plugin:window|hide", "plugin:window|set_position", "plugin:fs|read_file"]:
            with self.subTest(command=command):
                kind, error = self.invoke(command, {})
                self.assertEqual(kind, "err")
                self.assertIn("not allowed", error)
        self.assertEqual(self.invoke("plugin:window|title", {}), ["ok", "Tesmar"])
        self.assertEqual(self.invoke("plugin:app|version", {}), ["ok", "0.1.4"])
        self.assertEqual(self.invoke("plugin:window|inner_size", {}), ["ok", {"width": 960, "height": 720}])

    def test_an_event_emitted_natively_reaches_a_listener_in_the_page(self):
        # Accepting a link makes the native side emit "clipboard-accept" to every page.
        payload = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "const { invokeCommand, listenEvent } = await import('/assets/event-a1B2c3D4.js');"
            "await listenEvent('clipboard-accept', (event) => done(event.payload));"
            "await invokeCommand('clipboard_prompt_choice', { choice: 'audio', url: 'https://example.com/v' });")
        self.assertEqual(payload, {"audioOnly": True, "autoStart": True, "url": "https://example.com/v"})


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
