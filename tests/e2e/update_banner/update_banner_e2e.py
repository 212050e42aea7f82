"""End-to-end tests of the header's update button and the update banner in the real application,
against a local HTTPS feed."""

import os

from selenium.webdriver.common.by import By

from tesmar_e2e import AppTestCase, run_scenario, scenario, sign_with_a_key_of_our_own, wait_for

NOTES = "修复下载\n<b>更快</b>的压缩"


class UpdateCase(AppTestCase):
    update_feed = True

    def page(self, script, *args):
        return self.driver.execute_script(script, *args)

    def update_button(self):
        return self.driver.find_element(By.CSS_SELECTOR, ".update-button")

    def button_mode(self):
        return self.page("""
            const button = document.querySelector(".update-button");
            return [button.textContent, !button.disabled, button.dataset.ready, button.dataset.version || null];""")

    def record_button_texts(self):
        """From now on the page keeps every text of the update button, with the time since the
        page started."""
        self.page("""
            window.__buttonTexts = [];
            const button = document.querySelector(".update-button");
            new MutationObserver(() => window.__buttonTexts.push([button.textContent, performance.now()]))
              .observe(button, { childList: true, characterData: true, subtree: true });""")

    def recorded_button_texts(self):
        return [tuple(step) for step in self.page("return window.__buttonTexts;")]

    def check_by_hand(self):
        """Clicks the button until the page takes the click for a check (a click while the
        automatic check is on its way is ignored, as for a user). Needs `record_button_texts`."""
        def click():
            seen = len(self.recorded_button_texts())
            self.update_button().click()
            return "正在检查…" in [text for text, _ in self.recorded_button_texts()[seen:]]
        self.assertTrue(wait_for(click, interval=0.3), self.button_mode())


@scenario("offered")
class Offered(UpdateCase):
    def before_start(self):
        package = b"#!/bin/sh\ntouch \"$HOME/installer-ran\"\n"
        self.feed.release("0.2.0", notes=NOTES, package=package, signature=sign_with_a_key_of_our_own(package))

    def test_a_newer_version_shows_in_the_header_and_the_banner_and_a_refused_install_can_be_retried(self):
        self.assertTrue(self.app.wait_for_page(".update-button"))
        self.record_button_texts()
        self.assertTrue(wait_for(lambda: self.button_mode()[0] == "更新到 0.2.0", timeout=15), self.button_mode())
        self.assertEqual(self.button_mode(), ["更新到 0.2.0", True, "1", "0.2.0"])
        texts = self.recorded_button_texts()
        self.assertEqual([text for text, _ in texts], ["更新到 0.2.0"], "the automatic check shows no 正在检查…")
        self.assertGreaterEqual(texts[0][1], 3000, "the check comes 3 s after the page started")
        self.assertEqual(self.feed.requests(), ["/latest.json"])

        banner = self.page("""
            const banner = document.querySelector(".update-banner");
            const notes = banner.querySelector(".update-banner-notes");
            return { hidden: banner.hidden, drawn: banner.getBoundingClientRect().height > 0,
                     parts: [...banner.children].map((part) => part.textContent),
                     markup: banner.querySelectorAll("b").length,
                     notesLines: notes.getBoundingClientRect().height / parseFloat(getComputedStyle(notes).lineHeight),
                     warningColor: getComputedStyle(banner.querySelector(".update-banner-warning")).color };""")
        self.assertEqual((banner["hidden"], banner["drawn"]), (False, True))
        self.assertEqual(banner["parts"], ["发现新版本 0.2.0", NOTES, "安装将退出应用，请先完成当前任务。", "立即更新", "稍后"])
        self.assertEqual(banner["markup"], 0)
        self.assertAlmostEqual(banner["notesLines"], 2, delta=0.2)
        self.assertEqual(banner["warningColor"], "rgb(255, 69, 58)")
        self.display.screenshot("main-update-offered.png", self.app.main_window())

        self.driver.find_element(By.XPATH, '//button[normalize-space()="立即更新"]').click()
        self.assertTrue(wait_for(lambda: self.button_mode()[0] == "更新失败，请重试", timeout=30), self.button_mode())
        self.assertEqual(self.button_mode(), ["更新失败，请重试", True, "1", "0.2.0"])
        self.assertTrue(self.driver.find_element(By.XPATH, '//button[normalize-space()="立即更新"]').is_enabled())
        self.assertIn("正在更新…", [text for text, _ in self.recorded_button_texts()])

        self.driver.find_element(By.XPATH, '//button[normalize-space()="稍后"]').click()
        self.assertTrue(self.page('return document.querySelector(".update-banner").hidden;'))
        self.update_button().click()  # still installs: the package is fetched again, and refused again
        self.assertTrue(wait_for(lambda: self.feed.requests().count("/package") == 2, timeout=30), self.feed.requests())
        self.assertTrue(wait_for(lambda: self.button_mode()[0] == "更新失败，请重试", timeout=30), self.button_mode())
        self.assertFalse(os.path.exists(os.path.join(self.app.home, "installer-ran")))
        self.assertEqual(self.feed.requests().count("/latest.json"), 3, "each install asks the feed again")


@scenario("manual")
class ManualChecks(UpdateCase):
    def before_start(self):
        self.feed.release("0.1.4")

    def test_manual_checks_show_the_running_version_or_that_the_feed_cannot_be_asked(self):
        self.assertTrue(self.app.wait_for_page(".update-button"))
        self.record_button_texts()
        self.check_by_hand()
        self.assertTrue(wait_for(lambda: self.button_mode()[0] == "已是最新 0.1.4", timeout=15), self.button_mode())
        self.assertEqual(self.button_mode(), ["已是最新 0.1.4", True, "", None])
        self.assertEqual([text for text, _ in self.recorded_button_texts()], ["正在检查…", "已是最新 0.1.4"])
        self.assertTrue(self.page('return document.querySelector(".update-banner").hidden;'))

        self.feed.put("latest.json", "<html>maintenance</html>")
        self.check_by_hand()
        self.assertTrue(wait_for(lambda: self.button_mode()[0] == "暂时无法检查", timeout=15), self.button_mode())
        self.assertEqual(self.button_mode(), ["暂时无法检查", True, "", None])
        self.feed.release("0.2.0")
        self.check_by_hand()
        self.assertTrue(wait_for(lambda: self.button_mode()[0] == "更新到 0.2.0", timeout=15), self.button_mode())
        self.assertEqual(self.page('return document.querySelector(".update-banner-notes").textContent;'), "")


if __name__ == "__main__":
    run_scenario()
