"""End-to-end tests of the main page in the real application: downloading from the Download
tab through the staged yt-dlp, the history card and its survival of a restart, the audio of a
video that is already there, thumbnails of any size, cancelling, a failed download and the
folder picker."""

import os
import re
import sqlite3
import tempfile

from selenium.webdriver.common.by import By
from selenium.webdriver.support.select import Select

from tesmar_e2e import AppTestCase, run_scenario, scenario, wait_for

# Markup in a title must show as text; a long title and a long link must not break the layout.
MARKUP_TITLE = "夜行列车 <b>Night Train</b> <img src=x onerror=document.title=1> " + "很长的标题" * 30


class MainPageCase(AppTestCase):
    def setUp(self):
        super().setUp()
        self.assertTrue(self.app.wait_for_page(".download-history-heading"), "the main page is built")

    def page(self, script, *args):
        return self.driver.execute_script(script, *args)

    def button(self, text):
        return self.driver.find_element(By.XPATH, '//button[normalize-space()="%s"]' % text)

    def link_field(self):
        return self.driver.find_element(By.CSS_SELECTOR, '.view input[type="url"]')

    def folder_field_value(self):
        return self.page('return document.querySelector(".field-row input").value;')

    def progress_text(self):
        return self.app.text_of(".progress-text")

    def record_progress(self):
        """From now on the page keeps every text and fill width the progress widget shows."""
        self.page("""
            window.__progress = [];
            const text = document.querySelector(".progress-text");
            const fill = document.querySelector(".progress-fill");
            const note = () => window.__progress.push([text.textContent, fill.style.width]);
            new MutationObserver(note).observe(text, { childList: true, characterData: true, subtree: true });
            new MutationObserver(note).observe(fill, { attributes: true });""")

    def recorded_progress(self):
        return [tuple(step) for step in self.page("return window.__progress;")]

    def choose_mode(self, value):
        Select(self.driver.find_element(By.CSS_SELECTOR, ".view select")).select_by_value(value)

    def start_download(self, link):
        field = self.link_field()
        field.clear()
        field.send_keys(link)
        self.button("开始下载").click()

    def controls(self):
        return {"start": self.button("开始下载").is_enabled(), "cancel": self.button("取消").is_enabled()}


@scenario("download")
class Download(MainPageCase):
    media_site = True

    def test_a_started_link_downloads_and_its_card_comes_first_and_stays_after_a_restart(self):
        downloads = self.app.downloads
        self.assertTrue(wait_for(lambda: self.folder_field_value() == downloads), "default download folder shown")
        link = self.site.add_page("night.html", MARKUP_TITLE) + "?ref=" + "long-link-" * 40
        self.record_progress()
        self.start_download(link)

        self.assertTrue(wait_for(lambda: self.progress_text() == "完成", timeout=90), self.progress_text())
        steps = self.recorded_progress()
        self.assertEqual(steps[0], ("已启动…", "0%"))
        self.assertTrue(any(re.fullmatch(r"\d+%( · .+)?", text) for text, _ in steps), steps)
        self.assertEqual(steps[-1], ("完成", "100%"))
        self.assertEqual(self.controls(), {"start": True, "cancel": False})
        self.assertTrue(self.page('return document.querySelector(".view > .result").hidden;'))

        files = os.listdir(downloads)
        self.assertEqual(len(files), 1, files)
        self.assert_first_card(title=MARKUP_TITLE, link=link, file_name=files[0])
        self.assert_layout_holds()
        window = self.app.main_window()
        self.display.screenshot("main-after-download.png", window)
        self.page('document.querySelector(".download-card").scrollIntoView({ block: "end" });')
        self.display.screenshot("main-after-download-card.png", window)

        self.restart_app()
        self.assertTrue(self.app.wait_for_page(".download-card"), "the history card is back after a restart")
        self.assert_first_card(title=MARKUP_TITLE, link=link, file_name=files[0])

    def test_an_audio_only_download_ends_as_an_mp3_under_its_chinese_title_with_its_thumbnail(self):
        downloads = self.app.downloads
        self.assertTrue(wait_for(lambda: self.folder_field_value() == downloads), "default download folder shown")
        link = self.site.add_page("tone.html", "晨间广播 Morning")
        self.choose_mode("audio")
        self.start_download(link)

        self.assertTrue(wait_for(lambda: self.progress_text() == "完成", timeout=90), self.progress_text())
        self.assertEqual(os.listdir(downloads), ["晨间广播 Morning.mp3"])
        self.assert_first_card(title="晨间广播 Morning", link=link, file_name="晨间广播 Morning.mp3")
        self.display.screenshot("main-after-audio-download.png", self.app.main_window())

    def assert_first_card(self, title, link, file_name):
        card = wait_for(lambda: self.page("""
            const card = document.querySelector(".download-card");
            if (!card || card.hidden) return null;
            const image = card.querySelector("img");
            return {
              id: card.dataset.historyId,
              heading: document.querySelector(".download-history-heading").textContent,
              title: card.querySelector(".download-card-title").textContent,
              titleElements: card.querySelector(".download-card-title").children.length,
              link: card.querySelector(".download-card-link").textContent,
              meta: card.querySelector(".download-card-meta").textContent,
              imageShown: !image.hidden && image.complete && image.naturalWidth > 0,
              imageSource: image.getAttribute("src") || "",
              markShown: !card.querySelector(".download-card-mark").hasAttribute("hidden"),
            };"""), timeout=10)
        self.assertTrue(card, "a card is shown")
        self.assertRegex(card["id"], r"^dl-\d+-1$")
        self.assertEqual(card["heading"], "下载记录 1/30")
        self.assertEqual((card["title"], card["titleElements"]), (title, 0))
        self.assertEqual(card["link"], link)
        self.assertRegex(card["meta"], r"^%s · \d{4}-\d\d-\d\d \d\d:\d\d$" % re.escape(file_name))
        self.assertTrue(card["imageShown"], "the thumbnail is a picture")
        self.assertRegex(card["imageSource"], r"^data:image/(jpeg|png|webp);base64,")
        self.assertFalse(card["markShown"])
        self.assertEqual(self.page("return document.title;"), "Tesmar")

    def assert_layout_holds(self):
        sizes = self.page("""
            const list = document.querySelector(".download-history-list").getBoundingClientRect();
            const card = document.querySelector(".download-card").getBoundingClientRect();
            const title = document.querySelector(".download-card-title").getBoundingClientRect();
            const root = document.documentElement;
            return { listRight: list.right, cardRight: card.right, titleHeight: title.height,
                     scrollWidth: root.scrollWidth, clientWidth: root.clientWidth };""")
        self.assertLessEqual(sizes["cardRight"], sizes["listRight"] + 0.5, sizes)
        self.assertLessEqual(sizes["scrollWidth"], sizes["clientWidth"], sizes)
        self.assertLess(sizes["titleHeight"], 16 * 1.35 * 2 + 2, "the title is cut after two lines")


@scenario("modes")
class BothModes(MainPageCase):
    media_site = True

    def test_the_audio_of_a_downloaded_video_is_added_beside_it_and_both_cards_show(self):
        # The site serves one muxed file: the audio run fetches the very file the video run saved.
        title = "夜行列车 Night Train"
        link = self.site.add_page("train.html", title)
        downloads = self.app.downloads
        self.assertTrue(wait_for(lambda: self.folder_field_value() == downloads), "default download folder shown")

        self.start_download(link)
        self.assertTrue(wait_for(lambda: self.progress_text() == "完成", timeout=90), self.progress_text())
        video = os.path.join(downloads, title + ".mp4")
        with open(video, "rb") as saved:
            video_bytes = saved.read()
        video_written = os.stat(video).st_mtime_ns

        self.choose_mode("audio")
        self.start_download(link)
        self.assertTrue(wait_for(lambda: self.app.text_of(".download-history-heading") == "下载记录 2/30",
                                 timeout=90), self.progress_text())
        self.assertEqual(self.progress_text(), "完成")
        self.assertTrue(self.page('return document.querySelector(".view > .result").hidden;'), "no error shown")

        self.assertEqual(sorted(os.listdir(downloads)), [title + ".mp3", title + ".mp4"])
        with open(video, "rb") as kept:
            self.assertEqual(kept.read(), video_bytes, "the video is as it was")
        self.assertEqual(os.stat(video).st_mtime_ns, video_written)

        cards = self.app.history_cards()
        self.assertEqual([card["title"] for card in cards], [title, title])
        self.assertEqual([card["link"] for card in cards], [link, link])
        self.assertRegex(cards[0]["meta"], r"^%s · " % re.escape(title + ".mp3"))
        self.assertRegex(cards[1]["meta"], r"^%s · " % re.escape(title + ".mp4"))
        self.assertTrue(all(card["imageShown"] for card in cards), cards)
        self.assertNotEqual(cards[0]["id"], cards[1]["id"])

        window = self.app.main_window()
        self.page('document.querySelector(".download-history").scrollIntoView({ block: "start" });')
        self.display.screenshot("main-audio-after-video.png", window)
        self.display.screenshot("main-audio-after-video-cards.png", window,
                                self.app.element_area(window, ".download-history"))

        self.restart_app()
        self.assertTrue(self.app.wait_for_page(".download-card"), "the history cards are back after a restart")
        self.assertEqual([card["meta"].split(" · ")[0] for card in self.app.history_cards()],
                         [title + ".mp3", title + ".mp4"])


@scenario("thumbnails")
class Thumbnails(MainPageCase):
    media_site = True

    def test_a_thumbnail_of_any_size_shows_scaled_to_the_card_or_as_the_mark_when_it_stays_large(self):
        downloads = self.app.downloads
        self.assertTrue(wait_for(lambda: self.folder_field_value() == downloads), "default download folder shown")
        pictures = [("wide", self.site.add_image("wide.png", 1920, 1080, "noise")),
                    ("tall", self.site.add_image("tall.png", 1080, 1920)),
                    ("noise", self.site.add_image("noise.png", 320, 360, "noise"))]
        self.assertGreater(os.path.getsize(os.path.join(self.site.root, "wide.png")), 4 * 1024 * 1024)
        for number, (name, image) in enumerate(pictures, start=1):
            self.start_download(self.site.add_page(name + ".html", "缩略图 " + name, thumbnail=image))
            self.assertTrue(wait_for(lambda: self.app.text_of(".download-history-heading") == "下载记录 %d/30" % number,
                                     timeout=90), self.progress_text())

        cards = self.app.history_cards()
        self.assertEqual([card["title"] for card in cards], ["缩略图 noise", "缩略图 tall", "缩略图 wide"])
        self.assertEqual([(card["imageShown"], card["markShown"]) for card in cards],
                         [(False, True), (True, False), (True, False)], cards)
        self.assertEqual([card["imageSize"] for card in cards[1:]], [[203, 360], [320, 180]])
        self.assertTrue(all(card["imageSourceLength"] < 90000 for card in cards), cards)

        window = self.app.main_window()
        self.page('document.querySelector(".download-history").scrollIntoView({ block: "start" });')
        self.display.screenshot("main-thumbnails-cards.png", window, self.app.element_area(window, ".download-history"))

    def test_thirty_cards_whose_earlier_version_stored_thumbnails_of_2_mib_list_with_their_marks(self):
        database = os.path.join(self.app.home, "data", "app.tesmar.desktop", "download-history.sqlite3")
        self.assertTrue(wait_for(lambda: os.path.exists(database)), "the first listing made the database")
        self.app.close()
        # As an earlier version left it: no index, and 2 MiB of image inline in every row.
        with sqlite3.connect(database) as db:
            db.execute("DROP INDEX IF EXISTS download_history_listing")
            for n in range(1, 31):
                db.execute("INSERT INTO download_history VALUES (?, ?, ?, '', ?, 1700000000, 1700000060, ?, ?)",
                           ("dl-1-%d" % n, "旧记录 %d" % n, "https://example.test/%d" % n,
                            "data:image/png;base64," + "A" * (2 * 1024 * 1024 // 3 * 4),
                            os.path.join(self.app.downloads, "old-%d.mp4" % n), n))
        self.assertGreater(os.path.getsize(database), 80 * 1000 * 1000)
        self.app = self.start_app(self.app.home, extra_env=self.app_env)

        self.assertTrue(wait_for(lambda: self.app.text_of(".download-history-heading") == "下载记录 30/30",
                                 timeout=30), self.app.text_of(".download-history-heading"))
        cards = self.app.history_cards()
        self.assertEqual([card["title"] for card in cards], ["旧记录 %d" % n for n in range(30, 0, -1)])
        self.assertTrue(all(card["markShown"] and not card["imageShown"] for card in cards), cards)
        window = self.app.main_window()
        self.page('document.querySelector(".download-history").scrollIntoView({ block: "start" });')
        self.display.screenshot("main-earlier-thumbnails-cards.png", window,
                                self.app.element_area(window, ".download-history"))


@scenario("controls")
class Controls(MainPageCase):
    media_site = True

    def test_a_throttled_download_is_cancelled_with_cancel(self):
        link = self.site.add_page("slow.html", "Slow", video_path=self.site.SLOW_CLIP)
        self.start_download(link)
        moving = wait_for(lambda: re.fullmatch(r"\d+% · .+", self.progress_text() or ""), timeout=60)
        self.assertTrue(moving, "the download is under way: " + str(self.progress_text()))
        self.assertEqual(self.controls(), {"start": False, "cancel": True})
        self.button("取消").click()
        self.assertTrue(wait_for(lambda: self.progress_text() == "已取消", timeout=30), self.progress_text())
        self.assertEqual(self.controls(), {"start": True, "cancel": False})
        self.assertTrue(self.page('return document.querySelector(".view > .result").hidden;'))
        self.assertEqual(self.app.text_of(".download-history-heading"), "下载记录 0/30")

    def test_a_link_that_is_not_found_shows_the_error_code_and_hint_in_red(self):
        self.start_download(self.site.url("missing.html"))
        self.assertTrue(wait_for(lambda: self.progress_text() == "失败", timeout=60), self.progress_text())
        shown = self.page("""
            const line = document.querySelector(".view > .result");
            return { hidden: line.hidden, state: line.dataset.state, text: line.textContent,
                     color: getComputedStyle(line).color };""")
        self.assertFalse(shown["hidden"])
        self.assertEqual(shown["state"], "error")
        self.assertRegex(shown["text"], r"^[a-z0-9]+(-[a-z0-9]+)*: \S")
        self.assertEqual(shown["color"], "rgb(255, 69, 58)")
        self.assertEqual(self.controls(), {"start": True, "cancel": False})
        self.display.screenshot("main-download-failed.png", self.app.main_window())

    def test_a_link_accepted_in_the_clipboard_prompt_starts_in_the_download_tab(self):
        link = self.site.url("missing.html")
        self.assertEqual(self.invoke("clipboard_prompt_choice", {"choice": "audio", "url": link}), ["ok", None])
        self.assertTrue(wait_for(lambda: self.progress_text() == "失败", timeout=60), self.progress_text())
        self.assertEqual(self.link_field().get_attribute("value"), link)
        self.assertEqual(self.page('return document.querySelector(".view select").value;'), "audio")


@scenario("controls")
class FolderPicker(MainPageCase):
    def test_the_folder_button_puts_the_chosen_folder_into_the_field(self):
        downloads = self.app.downloads
        self.assertTrue(wait_for(lambda: self.folder_field_value() == downloads))
        chosen = tempfile.mkdtemp(prefix="tesmar-e2e-chosen-")
        self.addCleanup(os.rmdir, chosen)

        self.app.answer_file_dialogs(None)  # the user cancels
        self.button("浏览…").click()
        self.assertEqual(self.invoke("default_download_dir", {}), ["ok", downloads])  # the answer had time
        self.assertEqual(self.folder_field_value(), downloads)

        self.app.answer_file_dialogs(chosen)
        self.button("浏览…").click()
        self.assertTrue(wait_for(lambda: self.folder_field_value() == chosen), self.folder_field_value())


if __name__ == "__main__":
    run_scenario()
