"""End-to-end tests of the clipboard prompt page in the real application on a desktop: a copied
link shows in the transparent corner window, and each way of answering sends its choice; a link
that could fetch from another host than the one shown is never offered; a prompt that nobody
answers goes away by itself, so the corner under it takes clicks again."""

import json
import os
import re
import time

from tesmar_e2e import AppTestCase, run_scenario, scenario, wait_for

PROMPT_WIDTH, PROMPT_HEIGHT, PROMPT_MARGIN = 360, 184, 14
# The native side's table of links, each with the error it gets ("" for a plain link).
PLAIN_LINKS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "unit", "links", "plain_links.json")


class PromptCase(AppTestCase):
    """Answers the prompt with real clicks. The main page is busy, so an accepted link fills its
    form and downloads nothing."""

    desktop = True

    def setUp(self):
        super().setUp()
        if self.app is not None:
            self.prepare_main_page()

    def prepare_main_page(self):
        self.app.switch_to_page("index.html")
        self.assertTrue(self.app.wait_for_page(".download-history-heading"))
        self.app.capture_events("clipboard-accept")
        self.driver.execute_script("""
            [...document.querySelectorAll("button")].find((b) => b.textContent === "开始下载").disabled = true;""")

    def on_prompt(self, script, *args):
        self.app.switch_to_page("prompt.html")
        return self.driver.execute_script(script, *args)

    def card(self):
        return self.on_prompt("""
            const card = document.querySelector(".clip-card");
            return { hidden: card.hidden, site: card.querySelector(".clip-site").textContent,
                     path: card.querySelector(".clip-url").textContent,
                     enabled: [...card.querySelectorAll("button")].filter((b) => !b.disabled).length };""")

    def prompt_shown(self):
        window = self.app.prompt_window()
        return window is not None and self.display.geometry(window)[4]

    def offer(self, link, site, path):
        """Copies a link and waits until the prompt shows it; returns when it was copied."""
        copied = time.monotonic()
        self.display.copy(link)
        self.wait_for_card(site, path)
        time.sleep(0.3)  # the card's entrance
        return copied

    def wait_for_card(self, site, path):
        self.assertTrue(wait_for(lambda: self.prompt_shown() and self.card() == {
            "hidden": False, "site": site, "path": path, "enabled": 4}), self.card())

    def link_in_main_form(self):
        self.app.switch_to_page("index.html")
        return self.driver.execute_script('return document.querySelector(".view input").value;')

    def accepted(self):
        self.app.switch_to_page("index.html")
        return self.app.events("clipboard-accept")

    def assert_answered(self, accepted):
        """The native side took the answer: it hid the prompt, the page hid its card, and the
        main page received exactly the accepted links."""
        self.assertTrue(wait_for(lambda: not self.prompt_shown(), timeout=12), "the prompt goes away")
        hidden = time.monotonic()
        self.assertTrue(wait_for(lambda: self.card()["hidden"]), "the card hides once the answer succeeded")
        self.assertEqual(self.accepted(), accepted)
        return hidden

    def click(self, selector):
        self.app.switch_to_page("prompt.html")
        self.app.click_element(self.app.prompt_window(), selector)

    def corner_area(self):
        x, y, width, height = self.display.work_area()
        return (x + width - (PROMPT_WIDTH + PROMPT_MARGIN), y + height - (PROMPT_HEIGHT + PROMPT_MARGIN),
                PROMPT_WIDTH, PROMPT_HEIGHT)



@scenario("answers")
class Answers(PromptCase):
    def test_each_answer_sends_its_choice_and_only_the_card_shows_over_the_desktop(self):
        before = self.display.screenshot("desktop-before-prompt.png", area=self.corner_area())
        first = "https://www.youtube.com/watch?v=e2e-1&t=10"
        self.offer(first, "youtube.com", "/watch")
        shot = self.display.screenshot("prompt-window.png", area=self.corner_area())
        self.assertLessEqual(max(abs(a - b) for a, b in zip(self.display.pixel(shot, 2, 2),
                                                              self.display.pixel(before, 2, 2))), 8,
                             "the window's corner shows the desktop through it")
        self.assertNotEqual(self.display.pixel(shot, 180, 150), self.display.pixel(before, 180, 150), "the card shows")
        self.assertEqual(self.display.pixel(shot, 180, 150), (255, 255, 255), "a light card on a light desktop")

        self.click(".clip-primary")
        accepted = [{"url": first, "audioOnly": False, "autoStart": True}]
        self.assert_answered(accepted)
        self.assertEqual(self.link_in_main_form(), first)

        second = "https://vimeo.com/e2e-2"
        self.offer(second, "vimeo.com", "/e2e-2")
        self.click(".clip-options")
        accepted.append({"url": second, "audioOnly": False, "autoStart": False})
        self.assert_answered(accepted)

        # Every other answer is "ignore": the prompt goes away and the main page hears nothing.
        for number, how in enumerate(["the ignore button", "the close button", "Esc", "the timeout"], start=3):
            with self.subTest(how=how):
                copied = self.offer("https://www.bilibili.com/video/BV%d" % number, "bilibili.com",
                                    "/video/BV%d" % number)
                if how == "the ignore button":
                    self.click(".clip-button:not(.clip-primary):not(.clip-options)")
                elif how == "the close button":
                    self.click(".clip-close")
                elif how == "Esc":
                    # The user brings the prompt forward; it then has the keyboard.
                    prompt = self.app.prompt_window()
                    self.display.run("xdotool", "windowactivate", "--sync", str(prompt))
                    self.assertTrue(wait_for(lambda: self.display.active_window() == prompt))
                    self.display.keys("Escape")
                shown_for = self.assert_answered(accepted) - copied
                if how == "the timeout":
                    self.assertGreaterEqual(shown_for, 8.0, "no answer before 8 s")
                else:
                    self.assertLess(shown_for, 8.0, "the user's answer, not the timeout")

    def site_line(self):
        """The site line's text and whether all of it shows inside the line."""
        return self.on_prompt("""
            const line = document.querySelector(".clip-site");
            return { text: line.textContent, fits: line.scrollWidth <= line.clientWidth };""")

    def test_a_long_host_shows_its_end_and_a_port_shows_after_the_host(self):
        # The first link of the run: the card is measured as the window first shows.
        long_host = "https://www.youtube.com.watch-v-dqw4w9wgxcq-cdn-edge-cache-0001.attacker.example/watch"
        self.display.copy(long_host)
        self.assertTrue(wait_for(lambda: self.prompt_shown() and self.card()["site"].endswith(
            "cache-0001.attacker.example")), self.card())
        time.sleep(0.3)  # the card's entrance
        line = self.site_line()
        self.assertTrue(line["text"].startswith("\u2026"), line)
        self.assertTrue(line["fits"], line)
        self.assertTrue("youtube.com.watch-v-dqw4w9wgxcq-cdn-edge-cache-0001.attacker.example".endswith(
            line["text"][1:]), line)
        self.assertEqual(self.card(), {"hidden": False, "site": line["text"], "path": "/watch", "enabled": 4})
        self.display.screenshot("prompt-long-host.png", area=self.corner_area())
        self.click(".clip-button:not(.clip-primary):not(.clip-options)")
        self.assert_answered([])

        self.offer("http://127.0.0.1:6379/watch?x.com", "127.0.0.1:6379", "/watch")
        self.assertTrue(self.site_line()["fits"])
        self.display.screenshot("prompt-port.png", area=self.corner_area())
        self.click(".clip-close")
        self.assert_answered([])

    def test_the_countdown_bar_stays_inside_the_cards_rounded_corners(self):
        backdrop = self.display.screenshot("desktop-before-countdown.png", area=self.corner_area())
        self.offer("https://vimeo.com/e2e-countdown", "vimeo.com", "/e2e-countdown")
        # Seconds into the countdown, nothing of the shrinking bar shows beyond the card's rounded
        # bottom corners: the corners' pixels are the card's, or the desktop's under the card's
        # faint shadow, never the bar's dark blue or black.
        time.sleep(2)
        countdown = self.display.screenshot("prompt-countdown.png", area=self.corner_area())
        margin, radius = 8, 8  # the card sits 0.5rem inside the window, its corners rounded by 0.5rem
        bottom = PROMPT_HEIGHT - margin - radius
        corners = [(margin, bottom, radius, radius), (PROMPT_WIDTH - margin - radius, bottom, radius, radius)]
        desktop = min(min(colour) for area in corners for colour in self.display.pixels(backdrop, area).values())
        for area in corners:
            for where, colour in sorted(self.display.pixels(countdown, area).items()):
                self.assertGreaterEqual(min(colour), desktop // 2, (where, colour))


@scenario("answers")
class FirstPromptOfARun(PromptCase):
    """As a user meets it: openbox with a tray and no compositor, a link copied while the
    application still starts, clicked soon after it shows, then the prompt hidden and shown again."""

    compositor = False
    start_app_at_setup = False
    FIRST = "https://www.youtube.com/watch?v=e2e-first"

    def setUp(self):
        super().setUp()
        self.app = self.start_app()
        self.display.copy(self.FIRST)  # before the pages can listen
        self.prepare_main_page()

    def test_a_link_copied_as_the_application_starts_is_offered_once_the_prompt_can_show_it_and_every_click_is_answered(
            self):
        # Offered as a card, not as an empty window that takes the clicks in its corner.
        self.wait_for_card("youtube.com", "/watch")
        self.display.screenshot("first-prompt-of-a-run.png", area=self.corner_area())
        self.click(".clip-primary")
        accepted = [{"url": self.FIRST, "audioOnly": False, "autoStart": True}]
        self.assert_answered(accepted)
        self.assertEqual(self.link_in_main_form(), self.FIRST, "the main page took the link")

        for number, (button, choice) in enumerate([(".clip-button:not(.clip-primary):not(.clip-options)", None),
                                                   (".clip-options", False), (".clip-primary", True)], start=2):
            with self.subTest(choice=choice):
                link = "https://vimeo.com/e2e-%d" % number
                time.sleep(0.5)  # a link within 0.4 s of the last one offered is part of its burst
                self.display.copy(link)
                self.wait_for_card("vimeo.com", "/e2e-%d" % number)
                self.click(button)
                if choice is not None:
                    accepted.append({"url": link, "audioOnly": False, "autoStart": choice})
                self.assert_answered(accepted)


class CornerCase(AppTestCase):
    """A desktop with another program's window under the prompt's corner."""

    desktop = True

    def setUp(self):
        super().setUp()
        self.below = self.display.click_target(self.corner_area())
        self.app.switch_to_page("index.html")
        self.assertTrue(self.app.wait_for_page(".download-history-heading"))
        self.app.capture_events("clipboard-url")  # every event reaches both pages

    def corner_area(self):
        x, y, width, height = self.display.work_area()
        return (x + width - (PROMPT_WIDTH + PROMPT_MARGIN), y + height - (PROMPT_HEIGHT + PROMPT_MARGIN),
                PROMPT_WIDTH, PROMPT_HEIGHT)

    def corner_takes_a_click(self):
        # Near the corner's own bottom right, which the main window never covers.
        x, y, width, height = self.corner_area()
        return self.below.takes_a_click(x + width - 30, y + height - 30)

    def prompt_shown(self):
        window = self.app.prompt_window()
        return window is not None and self.display.geometry(window)[4]

    def offered(self):
        self.app.switch_to_page("index.html")
        return [payload["url"] for payload in self.app.events("clipboard-url")]


@scenario("answers")
class WithoutCompositor(CornerCase):
    """A window manager alone, as on many light desktops: a window cannot be see-through."""

    compositor = False

    def composited(self):
        """What the prompt's page was told about the screen: "true", "false" or None."""
        self.app.switch_to_page("prompt.html")
        return self.driver.execute_script("return document.documentElement.dataset.composited;")

    def card_path(self):
        self.app.switch_to_page("prompt.html")
        return self.driver.execute_script('return document.querySelector(".clip-url").textContent;')

    def prompt_depth(self):
        """Bits per pixel of the prompt's window: 32 with an alpha channel, 24 without; None while
        it has none (it is made anew when the screen changes)."""
        window = self.app.prompt_window()
        return int(self.display.window_info(window).get("Depth", 0)) if window is not None else None

    def test_without_a_compositor_the_card_fills_the_prompt_and_nothing_black_shows_as_a_compositor_comes_and_goes(
            self):
        x, y, width, height = self.corner_area()
        # A pixel inside the prompt's corners and the middle of its top and left edges.
        points = [(x + 1, y + 1), (x + width - 2, y + 1), (x + 1, y + height - 2), (x + width - 2, y + height - 2),
                  (x + width // 2, y + 1), (x + 1, y + height // 2)]
        watch = self.display.watch_colours(points, "prompt-without-compositor-first-change.png")
        try:
            self.display.copy("https://www.youtube.com/watch?v=e2e-opaque")
            self.assertTrue(wait_for(self.prompt_shown))
            time.sleep(1)  # its entrance, and a while
        finally:
            seen = watch.stop()
        self.display.screenshot("prompt-without-compositor.png", area=self.corner_area())
        self.assertGreater(len(seen), 1, "the prompt showed over the window below it")
        self.assertEqual([colour for colour in seen if max(colour) < 128], [],
                         "nothing dark shows around the card, from its first frame on: %s" % seen)
        self.assertEqual((self.composited(), self.prompt_depth()), ("false", 24), "an opaque window")

        # A compositor starts while the prompt is hidden: it shows as a card over the desktop.
        self.app.switch_to_page("prompt.html")
        self.app.click_element(self.app.prompt_window(), ".clip-close")
        self.display.run("xdotool", "mousemove", "0", "0")  # no tooltip over the next card
        self.assertTrue(wait_for(lambda: not self.prompt_shown()))
        compositor = self.display.start_compositor()
        self.assertTrue(wait_for(lambda: self.prompt_depth() == 32 and self.composited() == "true"),
                        "a see-through window")
        self.display.copy("https://vimeo.com/e2e-see-through")
        self.assertTrue(wait_for(self.prompt_shown))
        time.sleep(0.3)  # the card's entrance
        shot = self.display.screenshot("prompt-with-compositor.png", area=self.corner_area())
        self.assertEqual(self.display.pixel(shot, 180, 150), (255, 255, 255), "the card shows")

        # It stops while the prompt shows (a new link gives the prompt its full time again; what was
        # see-through is black until the application hears of it): the card fills the prompt again.
        time.sleep(0.5)  # a link within 0.4 s of the last one offered is part of its burst
        self.display.copy("https://vimeo.com/e2e-opaque-again")
        self.assertTrue(wait_for(lambda: self.prompt_shown() and self.card_path() == "/e2e-opaque-again"))
        compositor.terminate()
        compositor.wait()
        self.assertTrue(wait_for(lambda: self.prompt_depth() == 24 and self.prompt_shown()),
                        "the prompt stays, an opaque window again")
        self.assertEqual(self.composited(), "false")
        time.sleep(0.3)  # drawn
        shot = self.display.screenshot("prompt-compositor-gone.png", area=self.corner_area())
        self.assertEqual([self.display.pixel(shot, x, y) for x, y in [(1, 1), (PROMPT_WIDTH - 2, PROMPT_HEIGHT // 2)]],
                         [(255, 255, 255)] * 2, "the card fills the prompt")


@scenario("spoofs")
class LinksThatWouldFetchFromAnotherHost(CornerCase):
    media_site = True

    def spoofs(self):
        port = self.site.port
        return [
            ("a backslash before user information",
             "http://www.youtube.com\\watch-v-e2e@127.0.0.1:%d/watch.html" % port),
            ("user information", "http://www.youtube.com@127.0.0.1:%d/watch.html" % port),
            ("an address as one number", "http://2130706433:%d/youtube/watch.html" % port),
            ("a dot-dot segment", "http://127.0.0.1:%d/youtube/../watch.html" % port),
            ("a percent-encoded host", "https://you%74ube.com/watch?v=e2e"),
            ("an unclosed bracket", "http://[youtube.com/x"),
            ("right-to-left override in the host", "https://www.\u202emoc.elpmaxe.youtube/x"),
            ("a control character", "https://www.youtube.com/\x01watch?v=e2e"),
            ("a link over 4 KiB", "https://www.youtube.com/watch?v=" + "e" * 5000),
        ]

    def test_no_spoof_or_unreadable_link_is_offered_and_the_corner_keeps_taking_clicks(self):
        self.site.add_page("watch.html", "spoofed")
        for name, link in self.spoofs():
            with self.subTest(name):
                before = len(self.offered())
                self.display.copy_and_wait_until_read(link)
                self.app.invoke("clipboard_enabled", {})  # an offer would have come before its answer
                self.assertEqual(self.offered()[before:], [])
                self.assertFalse(self.prompt_shown())
                self.assertTrue(self.corner_takes_a_click(), "the window under the corner gets the click")

        # Typed or sent by a page instead, the download refuses them before anything is fetched.
        for name, link in self.spoofs()[:4]:
            with self.subTest(name):
                answer = self.invoke("start_download", {"request": {
                    "url": link, "audioOnly": False, "outDir": self.app.downloads, "useBrowserCookies": False}})
                self.assertEqual(answer[0], "err", answer)
                self.assertTrue(answer[1].startswith("URL 无法使用: "), answer)
        self.assertEqual(self.site.requested_paths(), [])

    def test_every_plain_link_reads_in_the_web_view_with_the_host_and_port_it_names(self):
        with open(PLAIN_LINKS, encoding="utf-8") as table:
            links = [row["link"] for row in json.load(table) if row["error"] == ""]
        self.assertGreater(len(links), 10)
        self.app.switch_to_page("prompt.html")
        read = self.driver.execute_script("""
            return arguments[0].map((link) => {
              try {
                const url = new URL(link);
                return [url.hostname, url.port, url.username + url.password, url.pathname.split("/").length];
              } catch { return null; }
            });""", links)
        for link, reading in zip(links, read):
            with self.subTest(link):
                scheme, _, rest = link.partition("://")
                authority = re.split(r"[/?#]", rest, maxsplit=1)[0]
                host, _, port = authority.lower().partition(":")
                default = "443" if scheme == "https" else "80"
                port = "" if port == "" or int(port) == int(default) else str(int(port))
                path = re.split(r"[?#]", rest[len(authority):], maxsplit=1)[0] or "/"
                self.assertEqual(reading, [host, port, "", len(path.split("/"))])

    def test_a_link_to_an_address_that_names_a_site_in_its_path_shows_the_address_and_fetches_from_it(self):
        link = self.site.add_page("youtube-watch.html", "真的主机")
        self.display.copy(link)
        self.assertTrue(wait_for(self.prompt_shown), "the prompt appears")
        self.app.switch_to_page("prompt.html")
        site = "127.0.0.1:%d" % self.site.port
        self.assertTrue(wait_for(lambda: self.app.text_of(".clip-site") == site), self.app.text_of(".clip-site"))
        self.assertEqual(self.app.text_of(".clip-url"), "/youtube-watch.html")
        time.sleep(0.3)  # the card's entrance
        self.display.screenshot("prompt-names-the-real-host.png", area=self.corner_area())

        self.app.click_element(self.app.prompt_window(), ".clip-primary")
        self.assertTrue(wait_for(lambda: not self.prompt_shown()), "the answer hides the prompt")
        self.assertTrue(wait_for(lambda: "/youtube-watch.html" in self.site.requested_paths(), timeout=60),
                        "the download asks the host the prompt named")
        self.app.switch_to_page("index.html")
        self.assertEqual(self.driver.execute_script('return document.querySelector(".view input").value;'), link)


@scenario("unanswered")
class APromptNobodyAnswers(CornerCase):
    def test_the_prompt_goes_away_by_itself_a_little_after_the_pages_timeout_and_the_corner_takes_clicks_again(self):
        # The page can no longer show or answer anything: the window maps with no card.
        self.app.stop_page_hearing_events("prompt.html")
        self.display.copy("https://vimeo.com/e2e-unheard-1")
        self.assertTrue(wait_for(self.prompt_shown), "the prompt appears")
        self.assertEqual(self.offered(), ["https://vimeo.com/e2e-unheard-1"])
        self.display.screenshot("unanswered-prompt-corner.png", area=self.corner_area())
        self.assertFalse(self.corner_takes_a_click(), "the invisible window takes the click while it is there")

        # A newer link shows the window again and starts its time afresh.
        time.sleep(3)
        self.display.copy("https://vimeo.com/e2e-unheard-2")
        again = time.monotonic()
        self.assertTrue(wait_for(lambda: len(self.offered()) == 2))
        self.assertTrue(wait_for(lambda: not self.prompt_shown(), timeout=20), "the prompt goes away by itself")
        shown_for = time.monotonic() - again
        self.assertGreater(shown_for, 9.0, "not before the page's own 8 s, nor by the first link's time")
        self.assertLess(shown_for, 14)
        self.assertTrue(self.corner_takes_a_click(), "the window under the corner gets clicks again")


if __name__ == "__main__":
    run_scenario()
