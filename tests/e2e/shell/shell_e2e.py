"""End-to-end tests of the application shell: windows, closing to hidden, the bridge."""

import os

from tesmar_e2e import AppTestCase, Display, run_scenario, scenario, wait_for


@scenario("windows")
class Windows(AppTestCase):
    def test_main_is_shown_at_960_by_720_and_the_prompt_exists_hidden_off_the_taskbar(self):
        display = self.display

        def infos():
            # GTK's own 10x10 client-leader window carries the title too; it is no window of ours.
            found = {w: display.window_info(w) for w in display.windows_named("Tesmar")}
            return {w: info for w, info in found.items() if info["Width"] != "10"}

        windows = wait_for(lambda: len(infos()) == 2 and infos())
        self.assertTrue(windows, "both windows titled Tesmar exist")
        main = next(w for w, info in windows.items() if info["Map State"] == "IsViewable")
        prompt = next(w for w, info in windows.items() if info["Map State"] == "IsUnMapped")
        self.assertEqual((windows[prompt]["Width"], windows[prompt]["Height"]), ("360", "184"))
        self.assertEqual((windows[main]["Width"], windows[main]["Height"]), ("960", "720"))
        self.assertIn('"Tesmar"', display.property(main, "WM_NAME"))
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", display.property(prompt, "_NET_WM_STATE"))
        self.assertNotIn("SKIP_TASKBAR", display.property(main, "_NET_WM_STATE"))

        self.app.wait_for_page("#tesmar-title")
        shot = display.screenshot("main-window.png", main)
        self.assertGreater(os.path.getsize(shot), 0)

    def test_the_network_and_digest_libraries_are_not_loaded_at_start(self):
        self.app.wait_for_page("#tesmar-title")
        with open("/proc/%d/maps" % self.app.pid) as maps:
            loaded = {line.split()[-1].rsplit("/", 1)[-1] for line in maps if "/" in line}
        self.assertFalse({name for name in loaded if name.startswith(("libcurl.", "libssl.", "libcrypto."))},
                         sorted(loaded))

    def test_closing_main_hides_it_and_the_application_keeps_running(self):
        main = self.app.main_window()
        self.assertTrue(main)
        # Hidden, it comes back through the notification area, here one that starts after it.
        self.display.start_tray_host()
        self.app.tray_icon()
        self.display.send_close_request(main)
        self.assertTrue(wait_for(lambda: self.display.window_info(main)["Map State"] == "IsUnMapped"))
        self.assertEqual(self.invoke("plugin:window|is_visible", {}), ["ok", False])
        # Still the same living page behind the hidden window.
        self.assertEqual(self.invoke("default_download_dir", {}), ["ok", self.app.downloads])


@scenario("windows")
class FirstFrame(AppTestCase):
    """Without a window manager the main window lies at the screen's top left corner."""

    start_app_at_setup = False
    PAPER = (0x0B, 0x0B, 0x0D)  # the main page's background
    # Where the page shows only its background, beside and below its column.
    POINTS = ((40, 40), (920, 40), (40, 700), (920, 700))

    def test_the_main_window_shows_its_pages_dark_background_from_its_first_frame(self):
        before = Display.pixel(self.display.screenshot("before-start.png"), *self.POINTS[0])
        watch = self.display.watch_colours(self.POINTS, "main-window-first-frame.png")
        self.addCleanup(watch.stop)
        self.app = self.start_app()
        self.assertTrue(self.app.wait_for_page("#tesmar-title"))
        seen = watch.stop()
        x, y, width, height, _ = self.display.geometry(self.app.main_window())
        self.assertTrue(all(x <= px < x + width and y <= py < y + height for px, py in self.POINTS),
                        "the points lie in the main window")
        self.assertEqual(seen, [before, self.PAPER], "only the empty screen, then the page's background")


@scenario("bridge")
class Bridge(AppTestCase):
    def test_program_commands_answer_exactly_as_the_dispatcher_does(self):
        cases = [
            ("no_such_command", {}, ["err", "Command no_such_command not found"]),
            ("Default_download_dir", {}, ["err", "Command Default_download_dir not found"]),
            ("reveal_path", {}, ["err", "invalid args `path` for command `reveal_path`: "
                                        "command reveal_path missing required key path"]),
            ("set_clipboard_enabled", {"enabled": "false"},
             ["err", "invalid args `enabled` for command `set_clipboard_enabled`: "
                     "invalid type: string \"false\", expected a boolean"]),
            ("default_download_dir", {}, ["ok", self.app.downloads]),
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
        self.app.capture_events("clipboard-accept")
        self.invoke("clipboard_prompt_choice", {"choice": "audio", "url": "https://example.com/v"})
        payloads = wait_for(lambda: self.app.events("clipboard-accept"))
        self.assertEqual(payloads, [{"audioOnly": True, "autoStart": True, "url": "https://example.com/v"}])


if __name__ == "__main__":
    run_scenario()
