"""End-to-end tests of the Compress tab in the real application: a video picked, probed and
compressed to AV1 through the staged ffmpeg, a compression cancelled, and the probe's and the
start's errors."""

import json
import os
import re
import shutil
import subprocess
import tempfile

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from tesmar_e2e import AppTestCase, make_test_video, run_scenario, scenario, staged_helper, wait_for

GREEN = "rgb(48, 209, 88)"
RED = "rgb(255, 69, 58)"


class CompressCase(AppTestCase):
    def setUp(self):
        super().setUp()
        self.folder = tempfile.mkdtemp(prefix="tesmar-e2e-compress-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.assertTrue(self.app.wait_for_page(".option-grid"), "the main page is built")
        self.driver.find_element(By.CSS_SELECTOR, '.shell-tab[data-tab="compress"]').click()

    def page(self, script, *args):
        return self.driver.execute_script(script, *args)

    def panel(self):
        return self.driver.find_element(By.CSS_SELECTOR, '.shell-panel[data-tab="compress"]')

    def button(self, text):
        return self.panel().find_element(By.XPATH, './/button[normalize-space()="%s"]' % text)

    def file_field(self):
        return self.panel().find_elements(By.CSS_SELECTOR, ".field-row input")[0]

    def choose(self, label, value):
        self.page("""
            const field = [...document.querySelectorAll(".option-grid .field")]
              .find((f) => f.querySelector(".field-label").textContent === arguments[0]);
            field.querySelector("select").value = arguments[1];""", label, value)

    def box(self, name):
        """What the probe box or the result line shows: state, text, colour and child elements."""
        return self.page("""
            const box = document.querySelector('.shell-panel[data-tab="compress"] .' + arguments[0]);
            return box.hidden ? null : { state: box.dataset.state, text: box.textContent,
                                         color: getComputedStyle(box).color, elements: box.children.length };""",
                         name)

    def progress_text(self):
        return self.page('return document.querySelector(\'.shell-panel[data-tab="compress"] .progress-text\')'
                         '.textContent;')

    def controls(self):
        return {"start": self.button("开始压缩").is_enabled(), "cancel": self.button("取消").is_enabled()}

    def record_progress(self):
        """From now on the page keeps every text and fill width the tab's progress widget shows."""
        self.page("""
            window.__progress = [];
            const panel = document.querySelector('.shell-panel[data-tab="compress"]');
            const text = panel.querySelector(".progress-text");
            const fill = panel.querySelector(".progress-fill");
            const note = () => window.__progress.push([text.textContent, fill.style.width]);
            new MutationObserver(note).observe(text, { childList: true, characterData: true, subtree: true });
            new MutationObserver(note).observe(fill, { attributes: true });""")

    def recorded_progress(self):
        return [tuple(step) for step in self.page("return window.__progress;")]

    def pick_video(self, path):
        self.app.answer_file_dialogs(path)
        self.button("选择文件…").click()

    def type_file(self, text):
        field = self.file_field()
        field.clear()
        field.send_keys(text, Keys.TAB)  # leaving the field fires its change event


def video_stream(path):
    out = subprocess.run([staged_helper("ffprobe"), "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=codec_name,width,height", "-of", "json", path],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)["streams"][0]


@scenario("finish")
class Finish(CompressCase):
    def test_a_picked_video_is_probed_and_compressed_to_av1_with_the_chosen_options(self):
        source = make_test_video(os.path.join(self.folder, "clip <b>one.mp4"), ffmpeg=staged_helper("ffmpeg"))
        output_folder = os.path.join(self.folder, "out")
        self.pick_video(source)
        probe = wait_for(lambda: self.box("probe-info"))
        self.assertEqual(self.file_field().get_attribute("value"), source)
        self.assertEqual(probe["state"], "ok")
        self.assertRegex(probe["text"], r"^00:02 · 320×180 · \d+ KiB · h264 · 含音频$")
        self.assertEqual(probe["color"], GREEN)

        self.choose("质量", "low")
        self.choose("画面比例", "1:1")
        self.choose("封装格式", "mkv")
        self.app.answer_file_dialogs(output_folder)
        self.button("浏览…").click()
        self.assertTrue(wait_for(lambda: self.panel().find_elements(By.CSS_SELECTOR, ".field-row input")[1]
                                 .get_attribute("value") == output_folder))
        self.record_progress()
        self.button("开始压缩").click()

        self.assertTrue(wait_for(lambda: self.progress_text() == "完成", timeout=90), self.progress_text())
        steps = self.recorded_progress()
        self.assertEqual(steps[0], ("编码中…", "0%"))
        self.assertEqual(steps[-1], ("完成", "100%"))
        texts = [text for text, _ in steps if text not in ("编码中…", "完成")]
        self.assertTrue(texts and all(re.fullmatch(r"\d+%", text) for text in texts), steps)
        output = os.path.join(output_folder, "clip <b>one-tesmar-av1-180p.mkv")
        result = self.box("result")
        self.assertEqual(result["state"], "ok")
        self.assertRegex(result["text"], r"^已输出: %s \(\d+(\.\d+)? (B|KiB|MiB)\)$" % re.escape(output))
        self.assertEqual((result["color"], result["elements"]), (GREEN, 0))
        self.assertEqual(self.controls(), {"start": True, "cancel": False})
        self.assertEqual(video_stream(output), {"codec_name": "av1", "width": 180, "height": 180})
        self.display.screenshot("compress-after-finish.png", self.app.main_window())


@scenario("finish")
class Errors(CompressCase):
    def test_a_folder_a_text_file_named_mp4_and_a_missing_path_show_their_probe_errors_in_red(self):
        text_file = os.path.join(self.folder, "notes.mp4")
        with open(text_file, "w") as notes:
            notes.write("not a video\n")
        missing = os.path.join(self.folder, "gone.mp4")
        cases = [
            (self.folder, re.escape("文件不存在: " + self.folder)),
            (missing, re.escape("文件不存在: " + missing)),
            # ffprobe's whole message, which may begin with its demuxer's complaint
            (text_file, re.escape("ffprobe 失败 (可能不是可识别的媒体文件): ") + r"(.+\n)?(file:)?"
             + re.escape(text_file + ": Invalid data found when processing input")),
        ]
        for path, error in cases:
            with self.subTest(path=path):
                self.type_file(path)
                shown = wait_for(lambda: re.fullmatch(error, (self.box("probe-info") or {}).get("text", ""))
                                 and self.box("probe-info"))
                self.assertTrue(shown, self.box("probe-info"))
                self.assertEqual((shown["state"], shown["color"], shown["elements"]), ("error", RED, 0))
        self.type_file(" ")
        self.assertTrue(wait_for(lambda: self.box("probe-info") is None), "an empty field hides the probe box")

    def test_a_start_that_the_native_side_refuses_shows_its_text_in_red_and_frees_the_controls(self):
        self.type_file(os.path.join(self.folder, "gone <i>x.mp4"))
        self.button("开始压缩").click()
        result = wait_for(lambda: self.box("result"))
        self.assertEqual(result, {"state": "error", "text": "文件不存在: %s/gone <i>x.mp4" % self.folder,
                                  "color": RED, "elements": 0})
        self.assertEqual(self.controls(), {"start": True, "cancel": False})
        self.assertEqual(self.progress_text(), "空闲")


@scenario("cancel")
class Cancel(CompressCase):
    def test_a_running_compression_is_cancelled_with_cancel(self):
        source = make_test_video(os.path.join(self.folder, "long.mp4"), seconds=30, size="640x360", rate=30,
                                 audio=False, ffmpeg=staged_helper("ffmpeg"))
        self.pick_video(source)
        self.assertTrue(wait_for(lambda: self.box("probe-info")))
        self.choose("分辨率", "1080")  # scaling up keeps the encoder busy
        self.button("开始压缩").click()
        moving = wait_for(lambda: re.fullmatch(r"\d+%", self.progress_text()), timeout=60)
        self.assertTrue(moving, "the compression is under way: " + self.progress_text())
        self.assertEqual(self.controls(), {"start": False, "cancel": True})

        self.button("取消").click()
        self.assertTrue(wait_for(lambda: self.progress_text() == "已取消", timeout=30), self.progress_text())
        self.assertEqual(self.controls(), {"start": True, "cancel": False})
        self.assertIsNone(self.box("result"))


if __name__ == "__main__":
    run_scenario()
