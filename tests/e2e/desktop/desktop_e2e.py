"""End-to-end tests of the desktop integration: the tray icon and its menu, the clipboard
watcher with its prompt window, and opening paths in the file manager."""

import json
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time

from tesmar_e2e import UNDER_NO_USER_NAMESPACES, AppTestCase, run_scenario, scenario, wait_for

TOOLTIP = "Tesmar · 监听剪贴板中"
FILE_MANAGER_SERVICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "file_manager_service.py")
PYTHON3 = "/usr/bin/python3"
PROMPT_WIDTH, PROMPT_HEIGHT, PROMPT_MARGIN = 360, 184, 14
DOUBLE_CLICK_SECONDS = 0.4  # GTK's gtk-double-click-time, which the test desktop leaves as it is


class DesktopCase(AppTestCase):
    """The application on a desktop with a window manager, a compositor and a tray."""

    desktop = True

    def prompt_window(self):
        return self.app.prompt_window()

    def prompt_shown(self):
        prompt = self.prompt_window()
        return prompt is not None and self.display.geometry(prompt)[4]

    def tray_icon(self):
        return self.app.tray_icon()

    def wait_for_the_icon_to_show(self):
        """Closed while no notification area shows the icon yet, the main window would be
        minimised rather than hidden."""
        if self.tray_host:
            self.tray_icon()

    def icon_centre(self):
        x, y, width, height, _ = self.display.geometry(self.tray_icon())
        return x + width // 2, y + height // 2

    def open_tray_menu(self, button=3):
        """Clicks the icon and waits for its menu."""
        before = set(self.menus())
        self.display.click(*self.icon_centre(), button=button)
        opened = wait_for(lambda: set(self.menus()) - before)
        self.assertTrue(opened, "the tray menu opens")
        time.sleep(0.2)  # the menu takes the keyboard once it is drawn

    def choose_from_tray_menu(self, position):
        """Opens the menu and picks the entry at `position` (1-based, the separator skipped)."""
        self.open_tray_menu()
        self.display.keys(*(["Down"] * position), "Return")

    def menus(self):
        """Mapped pop-up windows of the application that are neither its windows nor its icon."""
        return [w for w in self.display.windows_of_class("tesmar")
                if self.display.geometry(w)[4] and self.display.geometry(w)[2:4] not in ((360, 184), (960, 720))
                and w not in self.display.windows_named(TOOLTIP)]

    def main_window_mapped(self):
        return [w for w in self.display.windows_named("Tesmar") if self.display.geometry(w)[2:4] == (960, 720)
                and self.display.geometry(w)[4]]

    def close_main(self):
        main = self.app.main_window()
        self.wait_for_the_icon_to_show()
        self.display.send_close_request(main)
        self.assertTrue(wait_for(lambda: not self.main_window_mapped()))
        return main

    def settled_frame(self, window):
        """The window's frame once the window manager has stopped moving it."""
        def steady():
            first = self.display.frame_geometry(window)
            time.sleep(0.2)
            return first if first == self.display.frame_geometry(window) else None
        return wait_for(steady)

    def state(self, window):
        return self.display.property(window, "_NET_WM_STATE")

    def assert_back_at(self, window, frame):
        self.assertTrue(wait_for(lambda: self.display.geometry(window)[4]), "the window is back")
        self.assertEqual(self.settled_frame(window), frame)

    def expected_prompt_corner(self):
        x, y, width, height = self.display.work_area()
        return x + width - (PROMPT_WIDTH + PROMPT_MARGIN), y + height - (PROMPT_HEIGHT + PROMPT_MARGIN)

    def capture_prompt_events(self):
        self.app.switch_to_page("prompt.html")
        self.app.capture_events("clipboard-url")

    def offered_links(self):
        return [payload["url"] for payload in self.app.events("clipboard-url")]

    def assert_copy_not_offered(self, text, expected_links):
        """Copies `text`, and once the application has read it, checks that the links offered so
        far are still `expected_links`: a prompt the copy caused would have reached the prompt page
        before the answer to a later call."""
        self.display.copy_and_wait_until_read(text)
        self.assert_offered_until_now(expected_links)

    def assert_offered_until_now(self, expected_links):
        self.app.invoke("clipboard_enabled", {})
        self.assertEqual(self.offered_links(), expected_links)


@scenario("prompt")
class PromptWindow(DesktopCase):
    def test_a_copied_link_is_offered_at_the_work_areas_bottom_right_without_taking_the_focus(self):
        other = self.display.start_other_application("Editor")
        self.capture_prompt_events()
        self.display.copy("look at this: https://www.youtube.com/watch?v=e2e-1, thanks")

        self.assertTrue(wait_for(self.prompt_shown), "the prompt appears")
        x, y, width, height, _ = self.display.geometry(self.prompt_window())
        self.assertEqual((x, y), self.expected_prompt_corner())
        self.assertEqual((width, height), (PROMPT_WIDTH, PROMPT_HEIGHT))
        self.assertEqual(self.display.active_window(), other, "the user's application keeps the focus")
        self.assertEqual(wait_for(self.offered_links), ["https://www.youtube.com/watch?v=e2e-1"])
        time.sleep(0.3)  # let the page draw the link
        self.display.screenshot("desktop-with-prompt-and-tray.png")

    def test_a_full_screen_window_in_the_foreground_keeps_the_prompt_away(self):
        other = self.display.start_other_application("Player")
        self.display.set_fullscreen(other)
        self.assertTrue(wait_for(lambda: "FULLSCREEN" in self.display.property(other, "_NET_WM_STATE")))
        self.capture_prompt_events()
        self.assert_copy_not_offered("https://www.twitch.tv/videos/1", [])
        self.assertFalse(self.prompt_shown())


@scenario("clipboard")
class ClipboardRules(DesktopCase):
    def test_a_link_is_offered_once_and_a_burst_of_links_once(self):
        self.capture_prompt_events()
        self.display.copy("https://vimeo.com/1")
        self.assertEqual(wait_for(self.offered_links), ["https://vimeo.com/1"])
        time.sleep(0.5)
        self.assert_copy_not_offered("https://vimeo.com/1", ["https://vimeo.com/1"])

        # Two links within 400 ms: one prompt.
        self.display.copy("https://vimeo.com/2")
        self.display.copy_and_wait_until_read("https://vimeo.com/3")
        self.assertTrue(wait_for(lambda: len(self.offered_links()) == 2))
        self.app.invoke("clipboard_enabled", {})
        offered = self.offered_links()
        self.assertEqual(len(offered), 2, offered)
        self.assertIn(offered[1], ["https://vimeo.com/2", "https://vimeo.com/3"])

    def test_texts_without_a_supported_link_are_not_offered(self):
        self.capture_prompt_events()
        for text in ["no link here", "https://example.com/video", "HTTPS://www.youtube.com/watch?v=caps", ""]:
            self.assert_copy_not_offered(text, [])
        self.assertFalse(self.prompt_shown())

    def test_a_link_at_the_end_of_a_text_of_several_megabytes_is_offered(self):
        self.capture_prompt_events()
        filler = ("lorem ipsum dolor sit amet " * 40 + "\n").encode() * 3000  # about 3.2 MB
        self.display.copy(filler + b"https://www.bilibili.com/video/BV1big")
        self.assertEqual(wait_for(self.offered_links, timeout=15), ["https://www.bilibili.com/video/BV1big"])


@scenario("prompt")
class LinkPresentAtStart(DesktopCase):
    LINK = "https://youtu.be/already-there"

    def before_start(self):
        self.on_clipboard_at_start = self.display.copy_for_one_reader(self.LINK)
        self.addCleanup(self.on_clipboard_at_start.kill)

    def test_the_link_on_the_clipboard_at_start_is_not_offered_even_when_copied_again(self):
        self.capture_prompt_events()
        self.on_clipboard_at_start.wait(30)  # the application read it as it started
        self.assert_offered_until_now([])
        self.assert_copy_not_offered(self.LINK, [])
        self.assertFalse(self.prompt_shown())


@scenario("tray")
class TrayIcon(DesktopCase):
    def test_the_icon_shows_in_the_notification_area(self):
        icon = self.tray_icon()
        x, y, width, height, _ = self.display.geometry(icon)
        host_x, host_y, host_width, host_height, _ = self.display.geometry(self.tray_host)
        self.assertTrue(host_x <= x and x + width <= host_x + host_width and host_y <= y,
                        ((x, y, width, height), (host_x, host_y, host_width, host_height)))
        self.assertGreaterEqual(min(width, height), 16)
        self.display.screenshot("tray-icon.png")

    def test_a_start_beside_a_notification_area_prints_no_critical_error(self):
        # GTK and WebKit say CRITICAL for a request they had to refuse or could not carry out.
        self.tray_icon()
        self.assertTrue(self.app.wait_for_page("#tesmar-title"))
        self.assertEqual([line for line in self.app.output_lines() if "CRITICAL" in line], [])

    def test_a_left_double_click_brings_back_a_closed_main_window_with_its_taskbar_entry(self):
        place = self.display.frame_geometry(self.app.main_window())
        main = self.close_main()
        self.display.click(*self.icon_centre(), button=1, repeat=2)
        self.assertTrue(wait_for(self.main_window_mapped), "the main window is back")
        self.assertTrue(wait_for(lambda: self.display.active_window() == main), "and has the focus")
        self.assertEqual(self.display.frame_geometry(main), place, "at its place")
        self.assertNotIn("SKIP_TASKBAR", self.display.property(main, "_NET_WM_STATE"))
        # A single click's menu waits out the double-click time; a menu would be open after twice that.
        time.sleep(2 * DOUBLE_CLICK_SECONDS)
        self.assertEqual(self.menus(), [], "a double click opens no menu")

    def test_a_double_click_that_a_busy_application_reads_late_still_brings_back_the_main_window(self):
        # The application's wait for a second click runs out while it stands still between the two
        # clicks; the second press is waiting on its connection when it goes on.
        double_click_seconds = 2  # long enough for a bridge call between the two clicks
        settings = os.path.join(self.app.home, "config", "gtk-3.0")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "settings.ini"), "w", encoding="utf-8") as ini:
            ini.write("[Settings]\ngtk-double-click-time=%d\n" % (double_click_seconds * 1000))
        self.restart_app()
        main = self.close_main()
        x, y = self.icon_centre()
        self.display.click(x, y)
        self.app.invoke("clipboard_enabled", {})  # answered once the first click has been read
        os.kill(self.app.pid, signal.SIGSTOP)
        try:
            self.display.click(x, y)
            time.sleep(double_click_seconds + 0.5)
        finally:
            os.kill(self.app.pid, signal.SIGCONT)
        self.assertTrue(wait_for(self.main_window_mapped), "the main window is back")
        self.assertTrue(wait_for(lambda: self.display.active_window() == main), "and has the focus")
        time.sleep(double_click_seconds + 0.5)
        self.assertEqual(self.menus(), [], "a double click opens no menu")


@scenario("tray_menu")
class TrayMenu(DesktopCase):
    def test_show_main_from_the_menu_restores_a_closed_main_window_with_its_taskbar_entry(self):
        main = self.close_main()
        self.choose_from_tray_menu(1)
        self.assertTrue(wait_for(self.main_window_mapped), "the main window is back")
        self.assertTrue(wait_for(lambda: "SKIP_TASKBAR" not in self.display.property(main, "_NET_WM_STATE")))
        self.assertTrue(wait_for(lambda: self.display.active_window() == main), "and has the focus")

    def test_a_left_click_opens_the_menu(self):
        self.open_tray_menu(button=1)
        self.display.screenshot("tray-menu.png")
        self.display.keys("Escape")

    def test_switching_watching_off_hides_the_prompt_and_offers_nothing_until_it_is_on_again(self):
        self.capture_prompt_events()
        self.display.copy("https://www.reddit.com/r/videos/1")
        self.assertTrue(wait_for(self.prompt_shown))

        self.choose_from_tray_menu(2)
        self.assertTrue(wait_for(lambda: not self.prompt_shown()), "the open prompt goes away")
        self.assertEqual(self.app.invoke("clipboard_enabled", {}), ["ok", False])
        self.assert_copy_not_offered("https://www.reddit.com/r/videos/2", ["https://www.reddit.com/r/videos/1"])

        self.choose_from_tray_menu(2)
        self.assertEqual(self.app.invoke("clipboard_enabled", {}), ["ok", True])
        self.assert_offered_until_now(["https://www.reddit.com/r/videos/1"])
        self.assertFalse(self.prompt_shown(), "switching on shows nothing by itself")
        self.display.copy("https://www.reddit.com/r/videos/3")
        self.assertTrue(wait_for(lambda: len(self.offered_links()) == 2))
        self.assertEqual(self.offered_links()[1], "https://www.reddit.com/r/videos/3")


class GlyphCase(DesktopCase):
    """The tray glyph's colour as the screen shows it, on a desktop named `current_desktop` whose
    settings are in a file of the test's own."""

    current_desktop = "KDE"

    def before_start(self):
        self.app_env.update({"GSETTINGS_BACKEND": "keyfile", "XDG_CURRENT_DESKTOP": self.current_desktop})

    def set_colour_scheme(self, value):
        """GNOME's colour-scheme setting, changed while the application runs."""
        env = {**os.environ, "GSETTINGS_BACKEND": "keyfile", "XDG_CONFIG_HOME": self.app.home + "/config"}
        subprocess.run(["gsettings", "set", "org.gnome.desktop.interface", "color-scheme", value], env=env,
                       check=True)

    def glyph_colour(self, name):
        """"near-black" or "near-white": the colour in the upper half of the glyph."""
        x, y, width, height, _ = self.display.geometry(self.tray_icon())
        shot = self.display.screenshot("tray-glyph-%s.png" % name)
        red = self.display.pixel(shot, x + width // 2, y + height // 3)[0]
        return "near-black" if red < 80 else "near-white" if red > 200 else "other %d" % red

    def assert_glyph(self, name, glyph):
        self.assertEqual(wait_for(lambda: self.glyph_colour(name) == glyph and glyph), glyph, name)

    def assert_glyph_stays(self, name, glyph):
        time.sleep(1)  # a change would have come by now
        self.assert_glyph(name, glyph)


@scenario("theme")
class ThemeOnPlasma(GlyphCase):
    def test_the_glyph_is_near_black_only_while_the_desktop_prefers_light(self):
        self.assert_glyph("plasma-default", "near-white")
        for scheme, glyph in [("prefer-light", "near-black"), ("prefer-dark", "near-white"),
                              ("prefer-light", "near-black"), ("default", "near-white")]:
            self.set_colour_scheme(scheme)
            self.assert_glyph("plasma-" + scheme, glyph)


@scenario("theme")
class ThemeOnGnomeShell(GlyphCase):
    current_desktop = "ubuntu:GNOME"

    def test_gnome_shells_dark_bar_gets_the_near_white_glyph_in_every_scheme(self):
        for scheme in ["prefer-light", "default", "prefer-dark", "prefer-light"]:
            self.set_colour_scheme(scheme)
            self.assert_glyph_stays("gnome-" + scheme, "near-white")


@scenario("theme")
class ThemeFromThePortal(GlyphCase):
    """A settings portal on the application's session bus speaks for the desktop: its value holds
    over GNOME's setting, and the changes it announces reach the icon."""

    SETTINGS_PORTAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "settings_portal_service.py")

    def before_start(self):
        super().before_start()
        self.portal = self.start_session_bus().start_service(
            PYTHON3, self.SETTINGS_PORTAL, "2", talk=True, wait_for_name="org.freedesktop.portal.Desktop",
            wait_for_object=("/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings"))

    def tell_portal(self, scheme):
        self.portal.stdin.write("%d\n" % scheme)
        self.portal.stdin.flush()
        self.assertEqual(self.portal.stdout.readline().strip(), "changed")

    def test_the_portals_scheme_chooses_the_glyph_and_its_changes_swap_it(self):
        self.assert_glyph("portal-2", "near-black")
        self.set_colour_scheme("prefer-dark")
        self.assert_glyph_stays("portal-2-gnome-prefer-dark", "near-black")
        for scheme, glyph in [(1, "near-white"), (2, "near-black"), (0, "near-white")]:
            self.tell_portal(scheme)
            self.assert_glyph("portal-%d" % scheme, glyph)


@scenario("sni")
class StatusNotifierItem(DesktopCase):
    """A StatusNotifierItem host: a watcher on a private session bus, and the test as the host."""

    def before_start(self):
        self.bus = self.start_session_bus()
        self.bus.start_service("status-notifier-watcher", wait_for_name="org.kde.StatusNotifierWatcher",
                               wait_for_object=("/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher"))
        import dbus
        self.dbus = dbus
        self.connection = self.bus.connect()
        self.host = "org.kde.StatusNotifierHost-%d" % os.getpid()
        self.connection.request_name(self.host)
        self.watcher().RegisterStatusNotifierHost(self.host)

    def watcher(self):
        proxy = self.connection.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
        return self.dbus.Interface(proxy, "org.kde.StatusNotifierWatcher")

    def item(self):
        """(bus name, object path) of the one registered item."""
        items = wait_for(lambda: self.watcher().Get("org.kde.StatusNotifierWatcher", "RegisteredSNIEntries",
                                                    dbus_interface="org.freedesktop.DBus.Properties"))
        self.assertEqual(len(items), 1, "one item registers")
        return str(items[0][0]), str(items[0][1])

    def tray_icon(self):
        """The registered item stands for the icon: the host shows it."""
        return self.item()

    def item_properties(self):
        service, path = self.item()
        proxy = self.connection.get_object(service, path)
        return proxy, proxy.GetAll("org.kde.StatusNotifierItem", dbus_interface="org.freedesktop.DBus.Properties")

    def menu_layout(self):
        proxy, props = self.item_properties()
        menu = self.connection.get_object(proxy.bus_name, str(props["Menu"]))
        _, layout = menu.GetLayout(0, -1, [], dbus_interface="com.canonical.dbusmenu")
        return menu, [(int(child[0]), dict(child[1])) for child in layout[2]]

    def click_menu_entry(self, label):
        menu, entries = self.menu_layout()
        entry_id = next(i for i, props in entries if props.get("label") == label)
        menu.Event(entry_id, "clicked", self.dbus.Int32(0, variant_level=1), self.dbus.UInt32(0),
                   dbus_interface="com.canonical.dbusmenu")

    def test_the_icon_registers_as_a_status_notifier_item_with_its_image_title_and_menu(self):
        _, props = self.item_properties()
        self.assertEqual(str(props["Id"]), "tesmar")
        self.assertEqual(str(props["Title"]), TOOLTIP)
        self.assertEqual(str(props["Status"]), "Active")
        image = os.path.join(str(props["IconThemePath"]), str(props["IconName"]) + ".png")
        with open(image, "rb") as png:
            header = png.read(24)
        self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", header[16:24]), (32, 32))

        _, entries = self.menu_layout()
        labels = [(props.get("type", "standard"), props.get("label", "")) for _, props in entries]
        self.assertEqual(labels, [("standard", "显示主界面"), ("standard", "剪贴板监听"), ("separator", ""),
                                  ("standard", "退出")])
        toggle = entries[1][1]
        self.assertEqual((toggle.get("toggle-type"), int(toggle.get("toggle-state", -1))), ("checkmark", 1))
        self.assertIsNone(self.display.windows_named(TOOLTIP) or None, "no XEmbed icon besides")

    def host_registered(self):
        return self.watcher().Get("org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered",
                                  dbus_interface="org.freedesktop.DBus.Properties")

    def test_the_hosts_menu_clicks_reach_the_application_and_closing_hides_main_only_while_a_host_runs(self):
        main = self.close_main()
        self.assertTrue(wait_for(lambda: self.display.wm_state(main) in (None, "Withdrawn")),
                        "closing hides the window")
        self.click_menu_entry("显示主界面")
        self.assertTrue(wait_for(self.main_window_mapped), "the main window is back")
        self.assertNotIn("SKIP_TASKBAR", self.display.property(main, "_NET_WM_STATE"))

        self.click_menu_entry("剪贴板监听")
        self.assertTrue(wait_for(lambda: self.app.invoke("clipboard_enabled", {}) == ["ok", False]))
        _, entries = self.menu_layout()
        self.assertEqual(int(entries[1][1].get("toggle-state", -1)), 0, "the check mark follows the click")

        # Without the host nothing shows the icon (the XEmbed tray beside it shows no
        # StatusNotifierItem): closing minimises the window, and the window manager brings it back.
        self.connection.release_name(self.host)
        self.assertTrue(wait_for(lambda: not self.host_registered()), "the host is gone")
        self.close_main()
        self.assertTrue(wait_for(lambda: self.display.wm_state(main) == "Iconic"), "closing minimises the window")
        self.assertNotIn("SKIP_TASKBAR", self.display.property(main, "_NET_WM_STATE"))
        self.display.run("xdotool", "windowactivate", str(main))
        self.assertTrue(wait_for(self.main_window_mapped), "the window manager brings it back")


@scenario("quit")
class Quit(DesktopCase):
    start_app_at_setup = False

    def test_quit_from_the_tray_menu_ends_the_application_with_exit_code_0(self):
        self.app = self.start_app(extra_env=self.app_env, driven=False)
        self.tray_icon()
        self.open_tray_menu()
        self.display.keys("Up", "Return")
        self.assertEqual(self.app.wait_for_exit(timeout=15), 0)


@scenario("window_place")
class WindowPlace(DesktopCase):
    """The main window closed to the tray and brought back comes back where the user left it."""

    def close(self, window):
        self.wait_for_the_icon_to_show()
        self.display.send_close_request(window)
        self.assertTrue(wait_for(lambda: not self.display.geometry(window)[4]), "the window is hidden")

    def test_position_and_size_are_kept_whether_the_tray_or_the_prompt_brings_it_back(self):
        main = self.app.main_window()
        self.display.run("xdotool", "windowsize", "--sync", str(main), "880", "610")
        self.display.run("xdotool", "windowmove", "--sync", str(main), "123", "87")
        frame = self.settled_frame(main)
        self.assertEqual(frame[2:], self.display.frame_geometry(main)[2:])
        self.assertNotEqual(frame[2:], (960, 720))

        self.close(main)
        self.choose_from_tray_menu(1)
        self.assert_back_at(main, frame)
        self.display.screenshot("main-window-back-from-the-tray.png")

        # From the prompt it comes back in the same place, without its taskbar entry ...
        self.close(main)
        self.app.invoke("clipboard_prompt_choice", {"choice": "options", "url": "https://vimeo.com/1"})
        self.assert_back_at(main, frame)
        self.assertIn("SKIP_TASKBAR", self.state(main))

        # ... which the next way back through the tray restores.
        self.close(main)
        self.display.click(*self.icon_centre(), button=1, repeat=2)
        self.assert_back_at(main, frame)
        self.assertTrue(wait_for(lambda: "SKIP_TASKBAR" not in self.state(main)), self.state(main))

    def test_a_maximized_window_comes_back_maximized_and_a_restored_one_at_its_place(self):
        main = self.app.main_window()
        self.display.run("xdotool", "windowmove", "--sync", str(main), "200", "150")
        frame = self.settled_frame(main)
        maximize = ["_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ", 1]
        self.display.send_client_message(main, "_NET_WM_STATE", [1] + maximize, to_root=True)
        self.assertTrue(wait_for(lambda: "MAXIMIZED_HORZ" in self.state(main)))

        self.close(main)
        self.choose_from_tray_menu(1)
        self.assertTrue(wait_for(lambda: self.display.geometry(main)[4]))
        self.assertTrue(wait_for(lambda: "MAXIMIZED_HORZ" in self.state(main)), self.state(main))

        self.display.send_client_message(main, "_NET_WM_STATE", [0] + maximize, to_root=True)
        self.assertTrue(wait_for(lambda: "MAXIMIZED" not in self.state(main)))
        frame = self.settled_frame(main)
        self.close(main)
        self.choose_from_tray_menu(1)
        self.assert_back_at(main, frame)
        self.assertNotIn("MAXIMIZED", self.state(main))


@scenario("window_place")
class WithoutANotificationArea(DesktopCase):
    """A desktop that shows no notification area (a window manager alone, or GNOME without an
    extension for one): the closed main window stays in reach through the window manager."""

    tray = False
    compositor = False

    def close_minimised(self, window):
        """Closes the window and checks that it is minimised and keeps its taskbar entry."""
        self.display.send_close_request(window)
        self.assertTrue(wait_for(lambda: self.display.wm_state(window) == "Iconic"), self.display.wm_state(window))
        self.assertFalse(self.display.geometry(window)[4], "the window is off the screen")
        self.assertIn("_NET_WM_STATE_HIDDEN", self.state(window))
        self.assertNotIn("SKIP_TASKBAR", self.state(window))
        # The process runs on with its page.
        self.assertEqual(self.invoke("default_download_dir", {}), ["ok", self.app.downloads])

    def close_hidden(self, window):
        """Closes the window and checks that it is hidden: withdrawn, so without a taskbar entry."""
        self.display.send_close_request(window)
        self.assertTrue(wait_for(lambda: self.display.wm_state(window) in (None, "Withdrawn")),
                        self.display.wm_state(window))
        self.assertFalse(self.display.geometry(window)[4], "the window is off the screen")

    def activate(self, window):
        """What a taskbar, a dock or an overview does when the user picks the window."""
        self.display.run("xdotool", "windowactivate", str(window), check=False)

    def assert_back_with_the_focus(self, window, frame):
        self.assert_back_at(window, frame)
        self.assertEqual(self.display.wm_state(window), "Normal")
        self.assertTrue(wait_for(lambda: self.display.active_window() == window), "and has the focus")

    def test_closing_minimises_main_until_a_notification_area_shows_the_icon_then_hides_it(self):
        main = self.app.main_window()
        self.display.run("xdotool", "windowsize", "--sync", str(main), "880", "610")
        self.display.run("xdotool", "windowmove", "--sync", str(main), "123", "87")
        frame = self.settled_frame(main)

        self.close_minimised(main)
        self.activate(main)
        self.assert_back_with_the_focus(main, frame)
        self.display.screenshot("main-window-back-from-the-window-manager.png")

        # A close while it is minimised keeps it so; the prompt brings it back.
        self.close_minimised(main)
        self.close_minimised(main)
        self.app.invoke("clipboard_prompt_choice", {"choice": "options", "url": "https://vimeo.com/1"})
        self.assert_back_with_the_focus(main, frame)

        # Maximised, it comes back maximised.
        maximize = ["_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ", 1]
        self.display.send_client_message(main, "_NET_WM_STATE", [1] + maximize, to_root=True)
        self.assertTrue(wait_for(lambda: "MAXIMIZED_HORZ" in self.state(main)))
        maximized = self.settled_frame(main)
        self.close_minimised(main)
        self.activate(main)
        self.assert_back_with_the_focus(main, maximized)
        self.assertIn("MAXIMIZED_HORZ", self.state(main))
        self.display.send_client_message(main, "_NET_WM_STATE", [0] + maximize, to_root=True)
        self.assertTrue(wait_for(lambda: "MAXIMIZED" not in self.state(main)))

        # A notification area that starts later: its menu brings the minimised window back, and
        # from then on closing hides the window as it does on every desktop with a tray.
        self.close_minimised(main)
        self.display.start_tray_host()
        self.tray_icon()
        self.choose_from_tray_menu(1)
        self.assert_back_with_the_focus(main, frame)
        self.close_hidden(main)
        self.choose_from_tray_menu(1)
        self.assert_back_with_the_focus(main, frame)
        self.assertNotIn("SKIP_TASKBAR", self.state(main))

        # Minimised by the user and then closed from the taskbar, it is hidden as well and comes
        # back from the tray where it was.
        self.display.run("xdotool", "windowminimize", "--sync", str(main))
        self.assertEqual(self.display.wm_state(main), "Iconic")
        self.close_hidden(main)
        self.choose_from_tray_menu(1)
        self.assert_back_with_the_focus(main, frame)

        # The prompt brings a hidden window back without its taskbar entry; should the notification
        # area go then, closing gives the entry back with the window minimised.
        self.close_hidden(main)
        self.app.invoke("clipboard_prompt_choice", {"choice": "options", "url": "https://vimeo.com/2"})
        self.assert_back_with_the_focus(main, frame)
        self.assertIn("SKIP_TASKBAR", self.state(main))
        self.display.stop_tray_host()
        self.close_minimised(main)
        self.activate(main)
        self.assert_back_with_the_focus(main, frame)


@scenario("look")
class MainWindowLook(DesktopCase):
    """The dark main page with what GTK draws for it, at the window's default size and narrower."""

    # Each select's width and the width its longest choice needs, in the shown tab.
    SELECT_WIDTHS = """
        return [...document.querySelectorAll(".shell-panel:not([hidden]) select")].map((select) => {
          const free = select.cloneNode(true);
          free.style.cssText = "width: auto; min-width: 0; max-width: none; position: absolute;";
          document.body.append(free);
          const needed = free.getBoundingClientRect().width;
          free.remove();
          return [select.options[select.selectedIndex].text, select.getBoundingClientRect().width, needed];
        });"""

    def setUp(self):
        super().setUp()
        self.assertTrue(self.app.wait_for_page(".option-grid"), "the main page is built")
        self.main = self.app.main_window()

    def show_tab(self, key):
        self.driver.execute_script('document.querySelector(\'.shell-tab[data-tab="%s"]\').click();' % key)

    @staticmethod
    def luminance(pixel):
        red, green, blue = pixel
        return (2 * red + 5 * green + blue) // 8

    def open_select(self, selector, shot):
        """Clicks a select as a user does and keeps a picture of the window with its list open;
        the list's (x, y, width, height) and the picture."""
        before = set(self.menus())
        self.app.click_element(self.main, selector)
        opened = wait_for(lambda: set(self.menus()) - before)
        self.assertTrue(opened, "the select's list opens")
        time.sleep(0.3)
        popup = self.display.geometry(opened.pop())[:4]
        return popup, self.display.screenshot(shot, area=self.display.frame_geometry(self.main))

    def popup_ground(self, popup, shot):
        """The list's background, beside its last choice, as the picture shows it."""
        frame = self.display.frame_geometry(self.main)
        return self.display.pixel(shot, popup[0] - frame[0] + 3, popup[1] - frame[1] + popup[3] - 4)

    def test_select_lists_and_the_check_box_are_dark_while_the_tray_menu_keeps_the_desktops_look(self):
        popup, shot = self.open_select(".view select", "main-download-select-open.png")
        self.assertLess(self.luminance(self.popup_ground(popup, shot)), 80, "the Download tab's list is dark")
        self.display.keys("Escape")

        box = ".checkbox"
        centre = self.driver.execute_script(
            "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];", box)
        unticked = self.display.screenshot("main-check-box.png", self.main)
        self.assertLess(self.luminance(self.display.pixel(unticked, *centre)), 60, "an unticked box is dark")
        self.app.click_element(self.main, box)
        self.assertTrue(wait_for(lambda: self.driver.execute_script(
            "return document.querySelector(arguments[0]).checked;", box)))
        time.sleep(0.2)
        ticked = self.display.screenshot("main-check-box-ticked.png", self.main)
        red, green, blue = self.display.pixel(ticked, centre[0], centre[1] + 4)
        self.assertGreater(blue, red + 80, "a ticked box is the accent colour")

        self.show_tab("compress")
        popup, shot = self.open_select(".option-grid .field:nth-child(2) select", "main-compress-select-open.png")
        self.assertLess(self.luminance(self.popup_ground(popup, shot)), 80, "the Compress tab's list is dark")
        self.display.keys("Escape")

        self.open_tray_menu()
        menu = self.display.geometry(self.menus()[0])
        shot = self.display.screenshot("tray-menu-beside-the-dark-page.png", area=menu[:4])
        self.assertGreater(self.luminance(self.display.pixel(shot, 3, menu[3] // 2)), 200,
                           "the tray menu keeps the desktop's light look")
        self.display.keys("Escape")

    def assert_no_select_cut(self, width):
        for label, shown, needed in self.driver.execute_script(self.SELECT_WIDTHS):
            self.assertGreaterEqual(shown + 0.5, needed, "%s at %d px" % (label, width))

    def option_rows(self):
        return self.driver.execute_script(
            "return new Set([...document.querySelectorAll('.option-grid .field')].map((f) => f.offsetTop)).size;")

    def test_every_select_shows_its_whole_label_and_narrower_windows_wrap_the_options_first(self):
        self.assertEqual(self.driver.execute_script("return innerWidth;"), 960)
        self.assert_no_select_cut(960)
        self.show_tab("compress")
        self.assert_no_select_cut(960)
        self.display.screenshot("main-compress-960.png", self.main)
        rows = [self.option_rows()]
        for width in [800, 640, 520, 420, 340]:
            self.display.run("xdotool", "windowsize", "--sync", str(self.main), str(width), "720")
            self.assertTrue(wait_for(lambda: self.driver.execute_script("return innerWidth;") == width), width)
            time.sleep(0.2)
            self.assert_no_select_cut(width)
            rows.append(self.option_rows())
            self.display.screenshot("main-compress-%d.png" % width, self.main)
        self.assertEqual(rows, sorted(rows), "narrower windows have more rows of options, never fewer")
        self.assertEqual(rows[-1], 5, "one option to a row at the narrowest")


@scenario("startup")
class TrayFailure(DesktopCase):
    start_app_at_setup = False

    def test_a_tray_that_cannot_be_built_ends_the_process_with_exit_code_101(self):
        sanitizer = os.environ.get("ASAN_OPTIONS")
        env = {**self.app_env, "LD_PRELOAD": os.environ["TESMAR_E2E_UNREADABLE_PNG"],
               # The preloaded library comes before the sanitizer's runtime.
               "ASAN_OPTIONS": (sanitizer + ":" if sanitizer else "") + "verify_asan_link_order=0"}
        self.app = self.start_app(extra_env=env, driven=False)
        self.assertEqual(self.app.wait_for_exit(timeout=60), 101, "".join(self.app.log))
        self.assertTrue(wait_for(lambda: self.app.log_lines(
            "Failed to setup app: error encountered during setup hook: image could not be decoded: "
            "unreadable for this test"), timeout=5), "".join(self.app.log))
        self.assertEqual(self.display.windows_named(TOOLTIP), [], "no icon")


@scenario("startup")
class WebSandboxAtStart(DesktopCase):
    """WebKit's processes run in bubblewrap's namespaces; an unprivileged user needs a user
    namespace for them, which hardened kernels refuse."""
    start_app_at_setup = False

    def start_as_unprivileged_user(self, without_user_namespaces, extra_env=None):
        self.app = self.start_app(extra_env={**self.app_env, **(extra_env or {})}, driven=False, user="nobody",
                                  under=UNDER_NO_USER_NAMESPACES if without_user_namespaces else ())

    def web_process_namespaces(self):
        """For each of the application's web processes, whether it runs in a process namespace
        of its own (the sandbox), once there is one."""
        processes = wait_for(self.app.web_processes, timeout=60)
        self.assertTrue(processes, "a web process runs")
        found = []
        for pid in processes:
            with open("/proc/%d/status" % pid, encoding="utf-8") as status:
                ids = next(line for line in status if line.startswith("NSpid:")).split()[1:]
            found.append(len(ids) > 1)
        return found

    def test_where_the_sandbox_cannot_start_a_dialog_and_standard_error_say_why_and_the_process_ends_with_101(self):
        self.start_as_unprivileged_user(without_user_namespaces=True)
        dialogs = wait_for(lambda: [w for w in self.display.windows_named("Tesmar") if self.display.geometry(w)[4]],
                           timeout=60)
        self.assertTrue(dialogs, "a dialog tells the user: " + "".join(self.app.log))
        time.sleep(0.5)  # drawn
        self.display.screenshot("sandbox-unavailable.png", dialogs[0])
        said = "".join(self.app.log)
        for part in ["Failed to setup app: 网页视图的沙箱无法在此系统上启动",
                     "原因: bwrap: No permissions to create new namespace",
                     "kernel.unprivileged_userns_clone=1",
                     "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 tesmar"]:
            self.assertIn(part, said)
        self.assertEqual(self.app.web_processes(), [], "no web process was started")
        self.display.send_close_request(dialogs[0])
        self.assertEqual(self.app.wait_for_exit(timeout=30), 101, "a start-up failure, not WebKit's trap: " + said)

    def test_an_unprivileged_user_where_namespaces_are_allowed_gets_the_window_with_the_sandbox_on(self):
        self.start_as_unprivileged_user(without_user_namespaces=False)
        self.assertTrue(self.app.main_window(), "".join(self.app.log))
        self.assertTrue(all(self.web_process_namespaces()), "every web process is sandboxed")

    def test_with_the_sandbox_turned_off_at_ones_own_risk_it_starts_where_namespaces_are_refused(self):
        self.start_as_unprivileged_user(without_user_namespaces=True,
                                        extra_env={"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"})
        self.assertTrue(self.app.main_window(), "".join(self.app.log))
        self.assertFalse(any(self.web_process_namespaces()), "the web processes run without the sandbox")


@scenario("reveal")
class RevealThroughTheFileManager(AppTestCase):
    def before_start(self):
        self.bus = self.start_session_bus()
        self.file_manager = self.bus.start_service(PYTHON3, FILE_MANAGER_SERVICE,
                                                   wait_for_name="org.freedesktop.FileManager1")
        self.files = tempfile.mkdtemp(prefix="tesmar-e2e-files-")
        self.addCleanup(shutil.rmtree, self.files, True)

    def calls(self, count):
        got = []
        for _ in range(count):
            got.append(json.loads(self.file_manager.stdout.readline()))
        return got

    def test_files_and_folders_reach_the_file_manager_as_file_uris(self):
        folder = os.path.join(self.files, "my videos 'best' \"of\"")
        os.makedirs(folder)
        clip = os.path.join(folder, "-clip\nnew line #1 %20.mp4")
        open(clip, "w").close()
        uri_folder = "file://" + self.quote(folder)
        uri_clip = "file://" + self.quote(clip)
        cases = [
            (clip, False, ["ShowItems", [uri_clip], ""]),
            (clip, True, ["ShowItems", [uri_clip], ""]),
            (folder, False, ["ShowFolders", [uri_folder], ""]),
            (folder, True, ["ShowItems", [uri_folder], ""]),
            ("  \n" + folder + "\t ", False, ["ShowFolders", [uri_folder], ""]),
            (os.path.join(self.files, "gone.mp4"), False, ["ShowItems", ["file://" + self.quote(self.files) +
                                                                        "/gone.mp4"], ""]),
        ]
        for path, parent, call in cases:
            with self.subTest(path=path, parent=parent):
                self.assertEqual(self.invoke("reveal_path", {"path": path, "parent": parent}), ["ok", None])
                self.assertEqual(self.calls(1), [call])
        self.assertEqual(self.invoke("reveal_path", {"path": " \n\u3000", "parent": False}), ["err", "路径为空"])

    @staticmethod
    def quote(path):
        from urllib.parse import quote
        return quote(path, safe="/!$&'()*+,;=:@-._~")


@scenario("reveal")
class RevealWithoutAFileManagerService(AppTestCase):
    def before_start(self):
        self.start_session_bus()
        self.bin = tempfile.mkdtemp(prefix="tesmar-e2e-bin-")
        self.addCleanup(shutil.rmtree, self.bin, True)
        self.opened = os.path.join(self.bin, "opened")
        with open(os.path.join(self.bin, "xdg-open"), "w") as opener:
            opener.write("#!/bin/sh\nprintf '%%s\\n' \"$#:$1\" >> %s\n" % self.opened)
        os.chmod(os.path.join(self.bin, "xdg-open"), 0o755)
        self.app_env["PATH"] = self.bin + ":" + os.environ["PATH"]

    def test_the_folder_goes_to_xdg_open_as_a_file_uri(self):
        folder = tempfile.mkdtemp(prefix="tesmar e2e ")
        self.addCleanup(shutil.rmtree, folder, True)
        clip = os.path.join(folder, "-v.mp4")
        open(clip, "w").close()
        self.assertEqual(self.invoke("reveal_path", {"path": clip, "parent": False}), ["ok", None])
        self.assertEqual(self.invoke("reveal_path", {"path": folder, "parent": False}), ["ok", None])
        expected = "1:file://" + folder.replace(" ", "%20")
        self.assertTrue(wait_for(lambda: os.path.exists(self.opened) and
                                 open(self.opened).read().splitlines() == [expected, expected]),
                        open(self.opened).read() if os.path.exists(self.opened) else "nothing opened")


if __name__ == "__main__":
    run_scenario()
