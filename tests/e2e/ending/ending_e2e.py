"""End-to-end tests of how the application ends while it works: quitting from the tray, a logout's
SIGTERM and a closed terminal's SIGHUP during a download, a compression and a probe end every helper
and leave nothing of the application's behind; a run killed with SIGKILL takes its helpers with it,
and the next start removes what its tasks left, and nothing that only looks like it. A hangup ends
the application, unless it was started with hangups ignored (nohup)."""

import os
import re
import shutil
import signal
import tempfile

from selenium.webdriver.common.by import By

from tesmar_e2e import (AppTestCase, StalledPlaylist, make_test_video, processes_with_argument, run_scenario,
                        scenario, staged_helper, wait_for)

STAGING_PREFIX = ".tesmar-"


def entries(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


class WorkingCase(AppTestCase):
    """The application with a download and a compression running into one folder."""

    media_site = True
    start_app_at_setup = False

    def setUp(self):
        super().setUp()
        self.work = tempfile.mkdtemp(prefix="tesmar-e2e-ending-")
        self.addCleanup(shutil.rmtree, self.work, True)
        # Long enough to keep the encoder busy (scaled up) and the throttled download going (about a
        # minute) for the whole case; the site serves it, the compression reads it.
        self.video = make_test_video(os.path.join(self.site.root, "long.mp4"), seconds=30, size="640x360", rate=30,
                                     audio=False, ffmpeg=staged_helper("ffmpeg"))
        self.use_sources("first")

    def use_sources(self, name):
        """A source and a link of their own, so that a helper an earlier run left is never taken
        for this run's."""
        self.source = os.path.join(self.site.root, name + ".mp4")
        os.link(self.video, self.source)
        self.link = self.site.add_page(name + ".html", "Slow", video_path="slow/%s.mp4" % name)

    def start_working(self):
        """Starts the download from the Download tab and the compression through the bridge, into
        the download folder, which already holds a file of the user's; returns once both helpers
        run, the page shows the download's progress and both tasks have their staging folders."""
        self.assertTrue(self.app.wait_for_page(".download-history-heading"), "the main page is built")
        self.out = self.app.downloads
        os.makedirs(self.out, exist_ok=True)
        with open(os.path.join(self.out, "mine.txt"), "w", encoding="utf-8") as mine:
            mine.write("the user's own")
        field = self.app.driver.find_element(By.CSS_SELECTOR, '.view input[type="url"]')
        field.send_keys(self.link)
        self.app.driver.find_element(By.XPATH, '//button[normalize-space()="开始下载"]').click()
        self.app.start_invoke("start_compress", {"request": {
            "input": self.source, "outputDir": self.out, "codec": "av1", "quality": "low", "height": 1080,
            "aspect": "original", "container": "mp4"}})
        self.assertTrue(wait_for(lambda: self.downloading() and self.encoding(), timeout=60), "both helpers run")
        self.pause_encoder()
        shown = wait_for(lambda: re.fullmatch(r"\d+% · .+", self.app.text_of(".progress-text") or ""), timeout=60)
        self.assertTrue(shown, "the download is under way: %s" % self.app.text_of(".progress-text"))
        self.assertTrue(wait_for(lambda: len(self.staging_folders()) == 2), entries(self.out))

    def pause_encoder(self):
        """Stops the encoder once it has opened its output: an AV1 encoder at work would take every
        core of a small machine from yt-dlp and the page. Stopped, it still holds its staging folder
        and output file, and is ended the same way as a running one."""
        found = wait_for(self.encoder, timeout=60)
        self.assertTrue(found, "the encoder runs")
        encoder, output = found
        self.assertTrue(wait_for(lambda: os.path.exists(output), timeout=60), "the encoder writes " + output)
        os.kill(encoder, signal.SIGSTOP)

    def encoder(self):
        """(process id, output file) of FFmpeg encoding the source, which writes in its working
        folder; the probe before it also reads the source, but writes nothing."""
        for pid in self.encoding():
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
                    last = cmdline.read().split(b"\0")[-2].decode()
            except (OSError, IndexError):
                continue
            if last != "file:" + self.source:
                return pid, os.path.join("/proc/%d/cwd" % pid, last.removeprefix("file:"))
        return None

    def downloading(self):
        return processes_with_argument(self.link)

    def encoding(self):
        return processes_with_argument("file:" + self.source)

    def staging_folders(self):
        return [name for name in entries(self.out) if name.startswith(STAGING_PREFIX)]

    def records(self):
        return entries(self.app.data_folder("unfinished-tasks"))


@scenario("ending")
class Ending(WorkingCase):
    desktop = True  # the tray's quit needs the notification area

    def test_quit_sigterm_and_sighup_during_a_download_a_compression_and_a_probe_end_every_helper_and_leave_nothing(self):
        endings = [("quit", self.quit_from_tray), ("SIGTERM", lambda: os.kill(self.app.pid, signal.SIGTERM)),
                   ("SIGHUP", lambda: os.kill(self.app.pid, signal.SIGHUP))]
        # The first failed check ends the case: a later ending would only wait on what it left.
        for name, end in endings:
            if name != "quit":
                self.use_sources(name)
            self.app = self.start_app(extra_env=self.app_env)
            self.start_working()
            stalled = StalledPlaylist(self.work, name=name)
            self.app.start_invoke("probe_media", {"path": stalled.path})
            self.assertTrue(wait_for(lambda: processes_with_argument("file:" + stalled.path)), name + ": FFprobe waits")
            self.assertEqual(len(self.records()), 2, name + ": each task has its record")
            if name == "quit":
                self.display.screenshot("working-before-quit.png", self.app.main_window())

            end()

            self.assertEqual(self.app.wait_for_end(timeout=30), 0, name)
            helpers = lambda: self.downloading() + self.encoding() + processes_with_argument(  # noqa: E731
                "file:" + stalled.path)
            self.assertTrue(wait_for(lambda: not helpers(), timeout=10), "%s: helpers outlived it: %s" % (name, helpers()))
            self.assertEqual(entries(self.out), ["mine.txt"], name)
            self.assertEqual(entries(self.app.data_folder("download-meta")), [], name)
            self.assertEqual(self.records(), [], name)
            if name == "quit":
                self.display.screenshot("desktop-after-quit.png")

    def quit_from_tray(self):
        self.app.quit_from_tray()


@scenario("killed")
class Killed(WorkingCase):
    def test_a_run_killed_mid_download_and_mid_compression_takes_its_helpers_and_a_start_removes_what_it_left(self):
        self.app = self.start_app(extra_env=self.app_env)
        self.start_working()
        self.assertEqual(len(self.records()), 2)
        meta = entries(self.app.data_folder("download-meta"))
        self.assertEqual(len(meta), 1, "the download's metadata folder")

        first, second = self.staging_folders()
        self.app.kill()
        helpers = lambda: self.downloading() + self.encoding()  # noqa: E731
        self.assertTrue(wait_for(lambda: not helpers(), timeout=2), "helpers outlived it: %s" % helpers())
        # What the start must leave: a folder and a link that only look like the tasks' own, and a
        # task's folder that is no longer where its record says (a link of its name stands there).
        lookalike = os.path.join(self.out, ".tesmar-0000000000000000")
        os.mkdir(lookalike)
        with open(os.path.join(lookalike, "note.txt"), "w", encoding="utf-8") as note:
            note.write("not the application's")
        with open(os.path.join(self.work, "note.txt"), "w", encoding="utf-8") as note:
            note.write("the user's")
        os.symlink(self.work, os.path.join(self.out, ".tesmar-1111111111111111"))
        moved = os.path.join(self.out, "moved by the user")
        os.rename(os.path.join(self.out, first), moved)
        os.symlink(moved, os.path.join(self.out, first))
        kept = sorted(["mine.txt", "moved by the user", first, ".tesmar-0000000000000000", ".tesmar-1111111111111111"])

        self.app = self.restart_app()
        self.assertTrue(self.app.wait_for_page(".download-history-heading"), "the main page is built")
        self.assertTrue(wait_for(lambda: not self.records(), timeout=30), self.records())
        self.assertTrue(wait_for(lambda: not (self.downloading() or self.encoding()), timeout=10),
                        "the killed run's helpers were ended")
        self.assertEqual(entries(self.out), kept)
        self.assertTrue(os.path.islink(os.path.join(self.out, first)))
        self.assertTrue(os.path.exists(os.path.join(lookalike, "note.txt")))
        self.assertTrue(os.path.exists(os.path.join(self.work, "note.txt")), "nothing is removed through a link")
        self.assertNotIn(second, entries(self.out))
        self.assertEqual(entries(self.app.data_folder("download-meta")), [])
        self.display.screenshot("started-after-a-killed-run.png", self.app.main_window())


@scenario("hangup")
class Hangup(AppTestCase):
    start_app_at_setup = False

    def test_a_hangup_ends_the_application_unless_it_was_started_with_hangups_ignored(self):
        for under, ends in [((), True), (("nohup",), False)]:
            self.app = self.start_app(extra_env=self.app_env, driven=False, under=under)
            self.assertTrue(self.app.main_window(), "%s: the application runs" % (under,))
            ignored, caught = signal_masks(self.app.pid)
            self.assertEqual(signal.SIGHUP in ignored, not ends, under)
            self.assertEqual(signal.SIGHUP in caught, ends, under)
            self.assertIn(signal.SIGTERM, caught, under)

            os.kill(self.app.pid, signal.SIGHUP)

            if ends:
                self.assertEqual(self.app.wait_for_exit(timeout=30), 0)
            else:
                # An ignored signal is dropped when it is sent: the application runs on and still
                # ends as it should on a logout's SIGTERM.
                self.assertIsNone(self.app.process.poll(), "the application ended on a hangup under nohup")
                self.assertTrue(self.app.main_window(), "the application still shows its window")
                os.kill(self.app.pid, signal.SIGTERM)
                self.assertEqual(self.app.wait_for_exit(timeout=30), 0)


def signal_masks(pid):
    """(ignored, caught): the signals the process ignores and those it has a handler for."""
    masks = {}
    with open("/proc/%d/status" % pid, encoding="utf-8") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("SigIgn", "SigCgt"):
                bits = int(value.strip(), 16)
                masks[key] = {number for number in range(1, 65) if bits & (1 << (number - 1))}
    return masks["SigIgn"], masks["SigCgt"]


if __name__ == "__main__":
    run_scenario()
