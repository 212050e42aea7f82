"""End-to-end tests of the desktop integration: the tray icon and its menu, the clipboard
watcher with its prompt window, and opening paths in the file manager."""

import json
import os
import shutil
import struct
import subprocess
import tempfile
import time

from tesmar_e2e import AppTestCase, run_scenario, scenario, wait_for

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
        """The icon's window inside the notification area, once it is there."""
        # Generous: a sanitizer build on a busy machine takes a while to reach its set-up hook.
        found = wait_for(lambda: [w for w in self.display.windows_named(TOOLTIP) if self.display.geometry(w)[4]],
                         timeout=40)
        self.assertTrue(found, "the icon appears in the notification area")
        return found[0]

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
        self.display.send_close_request(main)
        self.assertTrue(wait_for(lambda: not self.main_window_mapped()))
        return main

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

    def test_a_left_double_click_brings_back_a_closed_main_window_with_its_taskbar_entry(self):
        main = self.close_main()
        self.display.click(*self.icon_centre(), button=1, repeat=2)
        self.assertTrue(wait_for(self.main_window_mapped), "the main window is back")
        self.assertTrue(wait_for(lambda: self.display.active_window() == main), "and has the focus")
        self.assertNotIn("SKIP_TASKBAR", self.display.property(main, "_NET_WM_STATE"))
        # A single click's menu waits out the double-click time; a menu would be open after twice that.
        time.sleep(2 * DOUBLE_CLICK_SECONDS)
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


@scenario("theme")
class Theme(DesktopCase):
    """The desktop's settings in a file of the test's own, changed while the application runs."""

    def before_start(self):
        self.app_env["GSETTINGS_BACKEND"] = "keyfile"

    def set_colour_scheme(self, value):
        env = {**os.environ, "GSETTINGS_BACKEND": "keyfile", "XDG_CONFIG_HOME": self.app.home + "/config"}
        subprocess.run(["gsettings", "set", "org.gnome.desktop.interface", "color-scheme", value], env=env,
                       check=True)

    def glyph_colour(self, scheme):
        """The colour in the upper half of the glyph, as a screenshot shows it."""
        x, y, width, height, _ = self.display.geometry(self.tray_icon())
        shot = self.display.screenshot("tray-theme-%s.png" % scheme)
        out = subprocess.run(["convert", shot, "-crop", "1x1+%d+%d" % (x + width // 2, y + height // 3), "txt:-"],
                             capture_output=True, text=True, check=True).stdout
        red = int(out.split("(")[1].split(",")[0])
        return "dark" if red < 80 else "light" if red > 200 else "other %d" % red

    def test_the_icon_follows_the_desktops_colour_scheme_while_running(self):
        for scheme, glyph in [("default", "dark"), ("prefer-dark", "light"), ("prefer-light", "dark")]:
            if scheme != "default":
                self.set_colour_scheme(scheme)
            self.assertEqual(wait_for(lambda: self.glyph_colour(scheme) == glyph and glyph), glyph, scheme)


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
        host = "org.kde.StatusNotifierHost-%d" % os.getpid()
        self.connection.request_name(host)
        self.watcher().RegisterStatusNotifierHost(host)

    def watcher(self):
        proxy = self.connection.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
        return self.dbus.Interface(proxy, "org.kde.StatusNotifierWatcher")

    def item(self):
        """(bus name, object path) of the one registered item."""
        items = wait_for(lambda: self.watcher().Get("org.kde.StatusNotifierWatcher", "RegisteredSNIEntries",
                                                    dbus_interface="org.freedesktop.DBus.Properties"))
        self.assertEqual(len(items), 1, "one item registers")
        return str(items[0][0]), str(items[0][1])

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

    def test_the_hosts_menu_clicks_reach_the_application(self):
        main = self.close_main()
        self.click_menu_entry("显示主界面")
        self.assertTrue(wait_for(self.main_window_mapped), "the main window is back")
        self.assertNotIn("SKIP_TASKBAR", self.display.property(main, "_NET_WM_STATE"))

        self.click_menu_entry("剪贴板监听")
        self.assertTrue(wait_for(lambda: self.app.invoke("clipboard_enabled", {}) == ["ok", False]))
        _, entries = self.menu_layout()
        self.assertEqual(int(entries[1][1].get("toggle-state", -1)), 0, "the check mark follows the click")


@scenario("quit")
class Quit(DesktopCase):
    start_app_at_setup = False

    def test_quit_from_the_tray_menu_ends_the_application_with_exit_code_0(self):
        self.app = self.start_app(extra_env=self.app_env, driven=False)
        self.tray_icon()
        self.open_tray_menu()
        self.display.keys("Up", "Return")
        self.assertEqual(self.app.wait_for_exit(timeout=15), 0)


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
