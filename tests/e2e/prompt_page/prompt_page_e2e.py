"""End-to-end tests of the clipboard prompt page in the real application on a desktop: a copied
link shows in the transparent corner window, and each way of answering sends its choice."""

import time
import unittest

from tesmar_e2e import SCENARIO, AppTestCase, run_scenario, wait_for

PROMPT_WIDTH, PROMPT_HEIGHT, PROMPT_MARGIN = 360, 184, 14


@unittest.skipUnless(SCENARIO == "answers", "answers scenario")
class Answers(AppTestCase):
    desktop = True

    def setUp(self):
        super().setUp()
        self.app.switch_to_page("index.html")
        self.assertTrue(self.app.wait_for_page(".download-history-heading"))
        self.app.capture_events("clipboard-accept")
        # The main page is busy, so an accepted link fills its form and downloads nothing.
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
        self.assertTrue(wait_for(lambda: self.prompt_shown() and self.card() == {
            "hidden": False, "site": site, "path": path, "enabled": 4}), self.card())
        time.sleep(0.3)  # the card's entrance
        return copied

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
        self.app.switch_to_page("index.html")
        self.assertEqual(self.driver.execute_script('return document.querySelector(".view input").value;'), first)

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

if __name__ == "__main__":
    run_scenario()
