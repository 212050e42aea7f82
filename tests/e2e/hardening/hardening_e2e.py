"""End-to-end tests of the application under hostile or careless input: the bridge serves only
the application's own pages, survives any message and answers only the document that asked; the
window never waits on a helper; helpers get exactly what is meant."""

import os
import shutil
import subprocess
import tempfile
import time

from tesmar_e2e import (AppTestCase, StalledPlaylist, open_descriptors, processes_with_argument,
                        run_scenario, scenario, wait_for)

OWN_PAGE = "tesmar://localhost/index.html"


class WithScratchFolder(AppTestCase):
    def setUp(self):
        super().setUp()
        self.scratch = tempfile.mkdtemp(prefix="tesmar-e2e-scratch-")
        self.addCleanup(shutil.rmtree, self.scratch, True)


@scenario("origin")
class Origin(AppTestCase):
    media_site = True

    def location(self):
        return self.driver.execute_script("return window.location.href;")

    def test_the_view_stays_on_the_application_pages_whatever_tries_to_leave_them(self):
        foreign = self.site.url(self.site.CLIP)
        attempts = {
            "script": "window.location.href = arguments[0];",
            "link": "const a = document.createElement('a'); a.href = arguments[0]; document.body.append(a); a.click();",
            "new window": "window.open(arguments[0]);",
            "frame": "const f = document.createElement('iframe'); f.src = arguments[0]; document.body.append(f);",
            "form": "const f = document.createElement('form'); f.action = arguments[0]; document.body.append(f);"
                    "f.submit();",
        }
        self.app.wait_for_page("#tesmar-title")
        for name, script in attempts.items():
            with self.subTest(attempt=name):
                self.driver.execute_script(script, foreign)
                # A round trip through the bridge after the attempt: the view has settled by then.
                self.assertEqual(self.invoke("default_download_dir", {}), ["ok", self.app.downloads])
                self.assertEqual(self.location(), OWN_PAGE)
        self.assertEqual(self.site.requested_paths(), [], "a foreign page was asked for")
        self.assertEqual(len([w for w in self.display.windows_named("Tesmar")
                              if self.display.window_info(w)["Width"] != "10"]), 2, "no new window")
        self.display.screenshot("origin-after-attempts.png", self.app.main_window())

    def test_a_link_dropped_on_the_window_opens_nothing(self):
        self.app.wait_for_page("#tesmar-title")
        dropped = self.display.drop_uri(self.app.main_window(), self.site.url(self.site.CLIP))
        self.assertTrue(dropped, "the drag reached the window")
        self.assertEqual(self.invoke("default_download_dir", {}), ["ok", self.app.downloads])
        self.assertEqual(self.location(), OWN_PAGE)
        self.assertEqual(self.site.requested_paths(), [])


# Rewrites the next message the page posts with the marker text "__RAW__" (with its quotes): the
# marker becomes the given JSON text, so a real call with a real id carries a payload no
# JSON.stringify would write. The text is given as runs [[text, times], ...], built in the page.
# The page's own messages pass unchanged.
REWRITE_NEXT_MESSAGE = """
const handler = window.webkit.messageHandlers.tesmar;
// Held, so the collector cannot drop this wrapper (and the rewrite with it) before the call.
window.__e2eHandler = handler;
const post = handler.postMessage;
const raw = arguments[0].map(([text, times]) => text.repeat(times)).join("");
handler.postMessage = function (text) {
  if (!text.includes('"__RAW__"')) return post.call(handler, text);
  handler.postMessage = post;
  return post.call(handler, text.replace('"__RAW__"', raw));
};
"""

# Starts a call that gets the given bridge id (the ids used before it are taken by callbacks that
# are never called); its answer goes where `App.invoke_answer` reads it. -1 when the page has
# already used that id.
START_CALL_WITH_ID = """
const bridge = window.__TESMAR_INTERNALS__;
const wanted = arguments[2];
let taken = bridge.transformCallback(() => {});
while (taken < wanted - 1) taken = bridge.transformCallback(() => {});
if (taken >= wanted) return -1;
window.__e2eCalls = window.__e2eCalls || [];
const slot = window.__e2eCalls.push(null) - 1;
bridge.invoke(arguments[0], arguments[1]).then(
  (value) => { window.__e2eCalls[slot] = ['ok', value]; },
  (error) => { window.__e2eCalls[slot] = ['err', error]; });
return slot;
"""


@scenario("messages")
class Messages(AppTestCase):
    def invoke_raw(self, command, runs):
        self.driver.execute_script(REWRITE_NEXT_MESSAGE, runs)
        return self.invoke(command, {"path": "__RAW__"})

    def test_every_message_with_a_readable_id_is_answered_and_none_is_fatal(self):
        self.assertEqual(self.invoke_raw("probe_media", [["[", 200000], ["]", 200000]]),
                         ["err", "bridge message is nested deeper than 128 levels"])
        self.assertEqual(self.invoke_raw("probe_media", [['"', 1], ["x", 5 * 1024 * 1024], ['"', 1]]),
                         ["err", "bridge message is larger than 4194304 bytes"])
        # JSON.stringify writes a lone surrogate as an escape, which a strict reader refuses.
        lone = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__TESMAR_INTERNALS__.invoke('probe_media', { path: '/no/such/' + String.fromCharCode(0xD800) })"
            "  .then((v) => done(['ok', v]), (e) => done(['err', e]));")
        self.assertEqual(lone, ["err", "文件不存在: /no/such/\ufffd"])
        self.assertEqual(self.app.downloads, self.invoke("default_download_dir", {})[1], "still alive")

    def test_messages_without_an_id_are_dropped_and_the_bridge_goes_on(self):
        self.driver.execute_script(
            "const handler = window.webkit.messageHandlers.tesmar;"
            "handler.postMessage('[object Object]');"
            "handler.postMessage({ id: 1, cmd: 'default_download_dir' });"
            "handler.postMessage('[' .repeat(300000) + ']'.repeat(300000));")
        self.assertEqual(self.invoke("default_download_dir", {}), ["ok", self.app.downloads])

    def test_event_names_follow_the_shells_rule(self):
        refused = [
            ("plugin:event|listen", {"event": "", "handler": 1}),
            ("plugin:event|listen", {"event": "task event", "handler": 1}),
            ("plugin:event|emit", {"event": "a\nb", "payload": 1}),
            ("plugin:event|emit_to", {"target": {"kind": "Any"}, "event": "bad.name", "payload": 1}),
        ]
        for command, args in refused:
            with self.subTest(command=command, event=args["event"]):
                kind, error = self.invoke(command, args)
                self.assertEqual(kind, "err")
                self.assertIn("is not allowed", error)
        self.app.capture_events("page-note")
        self.assertEqual(self.invoke("plugin:event|emit", {"event": "page-note", "payload": {"n": 1}}), ["ok", None])
        self.assertEqual(wait_for(lambda: self.app.events("page-note")), [{"n": 1}])
        self.app.wait_for_page("#tesmar-title")
        self.display.screenshot("messages-after-hostile-input.png", self.app.main_window())


def ffprobe_of(path):
    """Ids of the FFprobe processes reading a file (it gets the file as "file:" and the path)."""
    return processes_with_argument("file:" + path)


@scenario("documents")
class Documents(WithScratchFolder):
    def test_an_answer_for_an_earlier_document_never_settles_a_call_of_the_next(self):
        first = StalledPlaylist(self.scratch, "first")
        second = StalledPlaylist(self.scratch, "second")
        # Both documents make this call with the same id, far beyond what the page uses itself.
        shared_id = 1000
        self.app.wait_for_page("#tesmar-title")
        self.assertGreaterEqual(
            self.driver.execute_script(START_CALL_WITH_ID, "probe_media", {"path": first.path}, shared_id), 0)
        self.assertTrue(wait_for(lambda: ffprobe_of(first.path)))
        self.driver.refresh()
        self.app.wait_for_page("#tesmar-title")
        waiting = self.driver.execute_script(START_CALL_WITH_ID, "probe_media", {"path": second.path}, shared_id)
        self.assertGreaterEqual(waiting, 0)
        self.assertTrue(wait_for(lambda: ffprobe_of(second.path)))

        first.release()
        self.assertTrue(wait_for(lambda: not ffprobe_of(first.path)))
        time.sleep(0.5)  # the earlier document's answer has been through the UI thread by then
        self.assertEqual(self.invoke("default_download_dir", {}), ["ok", self.app.downloads])
        self.assertIsNone(self.app.invoke_answer(waiting), "settled by the earlier document's answer")

        second.release()
        kind, error = wait_for(lambda: self.app.invoke_answer(waiting))
        self.assertEqual(kind, "err")
        self.assertTrue(error.startswith("ffprobe 失败 (可能不是可识别的媒体文件): "), error)
        self.display.screenshot("documents-after-reload.png", self.app.main_window())


@scenario("responsive")
class Responsive(WithScratchFolder):
    media_site = True

    def test_other_commands_are_answered_while_a_probe_waits_on_a_file(self):
        stalled = StalledPlaylist(self.scratch)
        waiting = self.app.start_invoke("probe_media", {"path": stalled.path})
        self.assertTrue(wait_for(lambda: ffprobe_of(stalled.path)))
        for command, answer in [("default_download_dir", self.app.downloads), ("clipboard_enabled", True),
                                ("plugin:window|title", "Tesmar"), ("list_download_history", [])]:
            with self.subTest(command=command):
                self.assertEqual(self.invoke(command, {}), ["ok", answer])
        self.assertIsNone(self.app.invoke_answer(waiting))
        self.display.screenshot("responsive-while-probing.png", self.app.main_window())

        stalled.release()
        kind, error = wait_for(lambda: self.app.invoke_answer(waiting))
        self.assertEqual(kind, "err")
        self.assertTrue(error.startswith("ffprobe 失败 (可能不是可识别的媒体文件): "), error)

    def test_a_started_download_reports_running_before_its_id_arrives(self):
        page = self.site.add_page("slow.html", "Slow", self.site.SLOW_CLIP)
        self.app.capture_events("task-event")
        task_id, seen = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__TESMAR_INTERNALS__.invoke('start_download', { request: arguments[0] }).then((id) => done([id,"
            "  window.__e2eEvents.filter(([, event]) => event.id === id).map(([, event]) => event.state)]),"
            "  (error) => done([null, String(error)]));",
            {"url": page, "audioOnly": False, "outDir": self.app.downloads, "useBrowserCookies": False})
        self.assertTrue(task_id, seen)
        self.assertEqual(seen, ["running"])
        self.assertEqual(self.invoke("cancel_task", {"id": task_id}), ["ok", None])
        states = wait_for(lambda: [e["state"] for e in self.app.events("task-event")
                                   if e["id"] == task_id and e.get("state") not in (None, "running")])
        self.assertEqual(states, ["cancelled"])


@scenario("helpers")
class Helpers(WithScratchFolder):
    def test_a_running_encoder_holds_no_descriptor_of_the_application(self):
        clip = os.path.join(self.scratch, "long.mp4")
        subprocess.run(["/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=60",
                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip], check=True)
        request = {"input": clip, "outputDir": self.scratch, "codec": "av1", "quality": "low", "height": 0,
                   "aspect": "original", "container": "mkv"}
        kind, task_id = self.invoke("start_compress", {"request": request})
        self.assertEqual(kind, "ok", task_id)
        # The encoder writes in a folder of the task's own until it has finished.
        encoders = wait_for(lambda: processes_with_argument("file:" + clip))
        self.assertTrue(encoders)
        staging = [name for name in os.listdir(self.scratch) if name.startswith(".tesmar-")]
        self.assertEqual(len(staging), 1, staging)
        output = os.path.join(self.scratch, staging[0], "long-tesmar-av1-180p.mkv")

        def targets():
            found = {}
            for fd in open_descriptors(encoders[0]):
                try:
                    found[fd] = os.readlink("/proc/%d/fd/%d" % (encoders[0], fd))
                except OSError:
                    pass
            return found

        # Once it writes its output, the encoder has opened all it needs.
        descriptors = wait_for(lambda: output in targets().values() and targets())
        self.assertEqual(self.invoke("cancel_task", {"id": task_id}), ["ok", None])
        # Beyond the standard three only the encoder's own input and output: no pipe, socket or
        # event of the application.
        self.assertEqual(sorted(target for fd, target in descriptors.items() if fd > 2), sorted([clip, output]))


if __name__ == "__main__":
    run_scenario()
