"""End-to-end tests of downloads and compressions on drives mounted as a desktop mounts them: NTFS
through ntfs-3g and exFAT through exfat-fuse, file systems that keep no Unix modes, in a mount
namespace of the test's own. With the real application and its helpers a download and an AV1
compression land their files, a cancelled compression leaves no staging folder, and a name the
drive cannot hold is an error of its own that leaves nothing either."""

import os
import shutil
import subprocess
import tempfile

from tesmar_e2e import (AppTestCase, Drive, enter_private_mounts, make_test_video, run_scenario, scenario,
                        staged_helper, wait_for)

# What the desktop gives each drive besides its owner: name, file system, mount options, and
# whether it holds a name with ":".
DRIVES = [
    ("NTFS as the desktop mounts it", "ntfs", "windows_names", False),
    ("NTFS by a common fstab line", "ntfs", "umask=0022", True),
    ("exFAT as the desktop mounts it", "exfat", "", False),
    ("exFAT with folders of mode 0755", "exfat", "dmask=0022", False),
]
FINAL_STATES = ("succeeded", "failed", "cancelled")
# A video the user already keeps on each drive: no task may touch it.
KEPT_NAME = "家里的视频.mp4"
KEPT_BYTES = os.urandom(64 * 1024)


def staging_folders(folder):
    return [name for name in os.listdir(folder) if name.startswith(".tesmar-")]


@scenario("drives")
class Drives(AppTestCase):
    media_site = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.why_no_drives = enter_private_mounts()

    def before_start(self):
        if self.why_no_drives:
            self.skipTest(self.why_no_drives)
        self.drives = []
        for name, kind, options, holds_colon in DRIVES:
            drive = Drive(kind, options)
            self.addCleanup(drive.close)
            self.drives.append((name, drive.folder, holds_colon))
            with open(os.path.join(drive.folder, KEPT_NAME), "wb") as kept:
                kept.write(KEPT_BYTES)
        sources = tempfile.mkdtemp(prefix="tesmar-e2e-sources-")
        self.addCleanup(shutil.rmtree, sources, True)
        self.clip = make_test_video(os.path.join(sources, "tiny.mp4"), seconds=1, size="160x90", rate=10,
                                    audio=False, ffmpeg=staged_helper("ffmpeg"))
        self.clip_with_colon = os.path.join(sources, "ti:ny.mp4")
        os.link(self.clip, self.clip_with_colon)
        # Scaled up to 480 lines it keeps the encoder busy for seconds, until it is cancelled.
        self.long_clip = make_test_video(os.path.join(sources, "long.mp4"), seconds=10, size="320x180", rate=10,
                                         audio=False, ffmpeg=staged_helper("ffmpeg"))

    def start(self, command, request):
        kind, task_id = self.invoke(command, {"request": request})
        self.assertEqual(kind, "ok", task_id)
        return task_id

    def final(self, task_id, timeout=90):
        """The task's final state and its "done" event, once it has ended."""
        def ended():
            events = [e for e in self.app.events("task-event") if e["id"] == task_id]
            states = [e["state"] for e in events if e.get("state") in FINAL_STATES]
            return states and (states[0], next((e for e in events if e["type"] == "done"), None))
        return wait_for(ended, timeout=timeout) or (None, None)

    def download(self, url, folder):
        return {"url": url, "audioOnly": False, "outDir": folder, "useBrowserCookies": False}

    def compression(self, source, folder):
        return {"input": source, "outputDir": folder, "codec": "av1", "quality": "low", "height": 0,
                "aspect": "original", "container": "mp4"}

    def test_a_download_and_a_compression_land_on_every_drive_and_what_ends_otherwise_leaves_nothing(self):
        self.app.capture_events("task-event")
        page = self.site.add_page("drive.html", "驱动器上的视频")
        for name, folder, _ in self.drives:
            with self.subTest(drive=name):
                task_id = self.start("start_compress", dict(self.compression(self.long_clip, folder), height=480))
                writing = wait_for(lambda: any(os.listdir(os.path.join(folder, staging))
                                               for staging in staging_folders(folder)), timeout=60)
                self.assertTrue(writing, "the encoder writes into its staging folder")
                self.assertEqual(self.invoke("cancel_task", {"id": task_id}), ["ok", None])
                self.assertEqual(self.final(task_id)[0], "cancelled")
                self.assertEqual(staging_folders(folder), [])

        # All drives at once: the helpers' start-up, not the drives, takes the time.
        started = [(self.start("start_download", self.download(page, folder)),
                    self.start("start_compress", self.compression(self.clip, folder))) for _, folder, _ in self.drives]
        for (name, folder, holds_colon), (downloaded, compressed) in zip(self.drives, started):
            with self.subTest(drive=name):
                state, done = self.final(downloaded)
                self.assertEqual(state, "succeeded", self.app.events("task-event"))
                self.assertEqual(done["path"], os.path.join(folder, "驱动器上的视频.mp4"))
                self.assertEqual(os.path.getsize(done["path"]), done["bytes"])
                state, done = self.final(compressed)
                self.assertEqual(state, "succeeded", self.app.events("task-event"))
                output = os.path.join(folder, "tiny-tesmar-av1-90p.mp4")
                self.assertEqual(done["path"], output)
                codec = subprocess.run([staged_helper("ffprobe"), "-v", "error", "-select_streams", "v:0",
                                        "-show_entries", "stream=codec_name", "-of", "csv=p=0", output],
                                       capture_output=True, text=True, check=True).stdout.strip()
                self.assertEqual(codec, "av1")

                if not holds_colon:
                    named_after_input = self.compression(self.clip_with_colon, folder)
                    self.assertEqual(self.invoke("start_compress", {"request": named_after_input}),
                                     ["err", "无法创建输出文件: 文件系统不支持这个名称: ti:ny-tesmar-av1-90p.mp4"])
                    into_folder = self.download(page, os.path.join(folder, "片段:一"))
                    self.assertEqual(self.invoke("start_download", {"request": into_folder}),
                                     ["err", "无法创建输出目录: 文件系统不支持这个名称: 片段:一"])
                self.assertEqual(staging_folders(folder), [])
                self.assertEqual(sorted(os.listdir(folder)),
                                 sorted([KEPT_NAME, "tiny-tesmar-av1-90p.mp4", "驱动器上的视频.mp4"]))
                with open(os.path.join(folder, KEPT_NAME), "rb") as kept:
                    self.assertEqual(kept.read(), KEPT_BYTES)
        # Shown afresh, the history lists a download from every drive.
        self.driver.refresh()
        cards = wait_for(lambda: len(self.app.history_cards()) == len(self.drives) and self.app.history_cards())
        self.assertEqual([card["title"] for card in cards], ["驱动器上的视频"] * len(self.drives))
        self.display.screenshot("drives-after-tasks.png", self.app.main_window())


if __name__ == "__main__":
    run_scenario()
