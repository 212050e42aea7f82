"""End-to-end tests of the application over a long run: a page whose web process dies comes back
and works, and hundreds of tasks started and cancelled through the bridge leave no descriptor,
child, metadata folder, half-written file or memory behind."""

import os
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from tesmar_e2e import (AppTestCase, open_descriptors, processes_with_argument, resident_kib,
                        run_scenario, scenario, wait_for, zombie_children)


def task_descriptors(pid):
    """{descriptor: what it is open on} of a process, leaving out the kernel's status files that
    WebKit's memory monitor opens on its own time."""
    found = {}
    for fd in open_descriptors(pid):
        try:
            target = os.readlink("/proc/%d/fd/%d" % (pid, fd))
        except OSError:
            continue
        if not target.startswith(("/proc/", "/sys/")):
            found[fd] = target
    return found


def meta_folders(app):
    meta = os.path.join(app.home, "data", "app.tesmar.desktop", "download-meta")
    return os.listdir(meta) if os.path.isdir(meta) else []


def history_links(app):
    """The page links of the stored downloads, newest first."""
    database = os.path.join(app.home, "data", "app.tesmar.desktop", "download-history.sqlite3")
    if not os.path.exists(database):
        return []
    with sqlite3.connect(database) as connection:
        return [row[0] for row in connection.execute("SELECT webpage_url FROM download_history ORDER BY created_at DESC")]


@scenario("web_process")
class WebProcess(AppTestCase):
    """A driven page cannot outlive its web process (WebKit ends the automation session with it),
    so the application runs here as a user starts it, and the test works its page with the
    mouse and keyboard where a first, driven run of the same page found the controls."""

    media_site = True

    def controls(self):
        """Where the link field of the main page is, in root coordinates relative to the main
        window's corner, and how many presses of Tab lead from it to the start button."""
        self.assertTrue(self.app.wait_for_page(".download-history-heading"), "the main page is built")
        found = self.driver.execute_script("""
            const field = document.querySelector('.view input[type="url"]');
            const box = field.getBoundingClientRect();
            return { ratio: window.devicePixelRatio,
                     link: [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)] };""")
        field = self.driver.find_element(By.CSS_SELECTOR, '.view input[type="url"]')
        field.send_keys("https://example.test/v")  # the start button takes the focus only with a link
        found["tabs"] = 0
        while self.driver.switch_to.active_element.text.strip() != "开始下载":
            self.assertLess(found["tabs"], 20, "Tab reaches the start button")
            self.driver.switch_to.active_element.send_keys(Keys.TAB)
            found["tabs"] += 1
        return found

    def start_download_by_hand(self, window, controls, link):
        # WebKit hands key and mouse events to the page in two queues, so a click could overtake
        # the typed link: the button is reached with the keyboard instead.
        x, y = self.display.geometry(window)[:2]
        self.display.click(x + controls["link"][0], y + controls["link"][1])
        self.display.keys("ctrl+a", "BackSpace")
        self.display.type_text(link)
        self.display.keys(*["Tab"] * controls["tabs"], "Return")

    def test_the_page_comes_back_when_its_web_process_is_killed_during_a_download(self):
        controls = self.controls()
        self.assertEqual(controls["ratio"], 1)
        self.app.close()
        self.app = self.start_app(self.app.home, extra_env={"G_MESSAGES_DEBUG": "tesmar"}, driven=False)
        self.assertTrue(wait_for(lambda: self.app.log_lines("page of main loaded"), timeout=30), self.app.log)
        window = self.app.main_window()
        self.assertTrue(window, "the main window shows")

        slow = self.site.add_page("slow.html", "Slow", self.site.SLOW_CLIP)
        self.start_download_by_hand(window, controls, slow)
        self.assertTrue(wait_for(lambda: processes_with_argument(slow), timeout=30), "the page started yt-dlp")
        time.sleep(1)  # the page shows the download's progress
        self.display.screenshot("main-before-web-process-killed.png", window)
        renderers = self.app.web_processes()
        self.assertTrue(renderers, "the pages have a web process")
        for pid in renderers:
            os.kill(pid, signal.SIGKILL)

        self.assertTrue(wait_for(lambda: len(self.app.log_lines("page of main loaded")) == 2, timeout=30),
                        "the main page is loaded again: %s" % self.app.log)
        self.assertTrue(self.app.log_lines("loading the page again"))
        self.assertIsNone(self.app.process.poll(), "the application runs on")
        self.assertTrue(wait_for(lambda: set(self.app.web_processes()) - set(renderers)), "a new web process")
        # The download goes on without a page that follows it, and is stored when it ends.
        self.assertTrue(processes_with_argument(slow), "the running download goes on")
        self.assertTrue(wait_for(lambda: history_links(self.app) == [slow], timeout=60), history_links(self.app))
        time.sleep(1)  # the task's last events have reached the page, which drops them
        self.display.screenshot("main-after-web-process-killed.png", window)

        # The new page works: a download started in it runs, finishes and is stored.
        again = self.site.add_page("again.html", "After the crash")
        self.start_download_by_hand(window, controls, again)
        self.assertTrue(wait_for(lambda: history_links(self.app) == [again, slow], timeout=60),
                        history_links(self.app))
        self.assertTrue(wait_for(lambda: not meta_folders(self.app)), meta_folders(self.app))
        time.sleep(1)  # its card is drawn
        self.display.screenshot("main-download-after-web-process-killed.png", window)


@scenario("churn")
class Churn(AppTestCase):
    """200 tasks, downloads and compressions by turns, ten started at once, each cancelled as soon
    as it has started."""

    media_site = True
    rounds = 20
    tasks_at_once = 10
    # What the application may keep of 200 started and cancelled tasks. A sanitizer build keeps
    # freed memory in quarantine; it is held small here, so the bound is the same for both builds.
    memory_growth_limit_kib = 24 * 1024

    def before_start(self):
        asan = os.environ.get("ASAN_OPTIONS", "")
        self.app_env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "quarantine_size_mb=4"
        self.scratch = tempfile.mkdtemp(prefix="tesmar-e2e-churn-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.clip = os.path.join(self.scratch, "clip.mp4")
        subprocess.run(["/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=15:duration=20",
                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", self.clip], check=True)

    def round(self, page, tasks):
        """Starts `tasks` tasks at once, downloads and compressions by turns, and cancels each as
        soon as its id arrives; gives their ids."""
        download = {"url": page, "audioOnly": False, "outDir": self.app.downloads}
        compress = {"input": self.clip, "outputDir": self.scratch, "codec": "av1", "quality": "low", "height": 0,
                    "aspect": "original", "container": "mkv"}
        kind, value = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "const invoke = window.__TESMAR_INTERNALS__.invoke;"
            "const starts = arguments[0].map(([command, request]) =>"
            "  invoke(command, { request }).then((id) => invoke('cancel_task', { id }).then(() => id)));"
            "Promise.all(starts).then((ids) => done(['ok', ids]), (error) => done(['err', String(error)]));",
            [["start_download", download] if n % 2 == 0 else ["start_compress", compress] for n in range(tasks)])
        self.assertEqual(kind, "ok", value)
        return value

    def final_states(self):
        return {e["id"]: e["state"] for e in self.app.events("task-event")
                if e.get("type") == "state" and e["state"] != "running"}

    def wait_until_ended(self, ids):
        self.assertTrue(wait_for(lambda: set(ids) <= set(self.final_states()), timeout=60),
                        set(ids) - set(self.final_states()))
        self.assertTrue(wait_for(lambda: not meta_folders(self.app)), meta_folders(self.app))
        # Nothing half-written: no staging folder of a download, no partial file of an encode.
        self.assertEqual(os.listdir(self.app.downloads), [])
        self.assertEqual(os.listdir(self.scratch), ["clip.mp4"])

    def test_tasks_started_and_cancelled_in_a_loop_leave_nothing_behind(self):
        self.assertTrue(self.app.wait_for_page(".download-history-heading"), "the main page is built")
        self.app.capture_events("task-event")
        page = self.site.add_page("slow.html", "Slow", self.site.SLOW_CLIP)
        # A first round brings up what stays for the whole run (worker threads, their buffers).
        self.wait_until_ended(self.round(page, self.tasks_at_once))
        pid = self.app.pid
        descriptors_before = task_descriptors(pid)
        memory_before = resident_kib(pid)

        ids = []
        for _ in range(self.rounds):
            ids += self.round(page, self.tasks_at_once)
        self.wait_until_ended(ids)
        states = self.final_states()
        self.assertEqual(len(ids), 200)
        self.assertEqual({states[task] for task in ids}, {"cancelled"})
        counts = {}
        for event in self.app.events("task-event"):
            if event.get("type") == "state" and event["state"] != "running":
                counts[event["id"]] = counts.get(event["id"], 0) + 1
        self.assertEqual({counts[task] for task in ids}, {1}, "exactly one final state each")

        self.assertTrue(wait_for(lambda: task_descriptors(pid) == descriptors_before),
                        "descriptors before %s, after %s" % (descriptors_before, task_descriptors(pid)))
        print("open descriptors: %d before, %d after 200 tasks" % (len(descriptors_before), len(task_descriptors(pid))))
        self.assertEqual(wait_for(lambda: not zombie_children(pid)) and zombie_children(pid), [])
        growth = resident_kib(pid) - memory_before
        print("resident memory: %d KiB before, growth after 200 tasks: %d KiB" % (memory_before, growth))
        self.assertLess(growth, self.memory_growth_limit_kib)
        self.assertEqual(self.invoke("clipboard_enabled", {}), ["ok", True], "the application answers")


if __name__ == "__main__":
    run_scenario()
