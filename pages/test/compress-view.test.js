import { beforeEach, expect, test, vi } from "vitest";
import { installPageBridge, settle } from "./page-bridge.js";

let bridge;
let describeMediaInfo;
beforeEach(async () => {
  bridge = installPageBridge();
  vi.resetModules(); // a fresh page: no task-event listener yet
  const view = await import("../src/compress/compress-view.js");
  describeMediaInfo = view.describeMediaInfo;
  document.body.replaceChildren(view.buildCompressView());
});

const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => [...document.querySelectorAll(selector)];
const buttonNamed = (text) => $$("button").find((button) => button.textContent === text);
const fileInput = () => $$(".field-row input")[0];
const outputInput = () => $$(".field-row input")[1];
const selectOf = (label) => $$(".option-grid .field").find((f) => f.firstChild.textContent === label).lastChild;
const startButton = () => buttonNamed("开始压缩");
const cancelButton = () => buttonNamed("取消");
const probeBox = () => $(".probe-info");
const result = () => $(".result");
const progressLine = () => $(".progress-text").textContent;
const fillWidth = () => $(".progress-fill").style.width;
const controls = () => ({ start: !startButton().disabled, cancel: !cancelButton().disabled });
const shown = (box) => (box.hidden ? null : [box.dataset.state, box.textContent]);
const taskEvent = (payload) => bridge.emit("task-event", payload);

function editFile(text) {
  fileInput().value = text;
  fileInput().dispatchEvent(new Event("change"));
}

async function startTask(id = "cz-42-1") {
  fileInput().value = "/v/clip.mp4";
  startButton().click();
  await bridge.answer("start_compress", id);
}

const PART_EXAMPLE = {
  duration_seconds: 3725,
  size_bytes: 1610612736,
  width: 1920,
  height: 1080,
  video_codec: "h264",
  has_audio: true,
};

test("the view holds the file field, probe box, option grid, output field, actions, progress and result", () => {
  const view = $(".view");
  expect([...view.children].map((child) => [child.tagName, child.className])).toEqual([
    ["LABEL", "field"],
    ["P", "probe-info"],
    ["DIV", "option-grid"],
    ["LABEL", "field"],
    ["DIV", "actions"],
    ["DIV", "progress"],
    ["P", "result"],
  ]);
  expect($$(".view > .field > .field-label").map((label) => label.textContent)).toEqual(["视频文件", "输出"]);
  const inputs = [fileInput(), outputInput()].map((input) => [
    input.type,
    input.className,
    input.placeholder,
    input.getAttribute("spellcheck"),
  ]);
  expect(inputs).toEqual([
    ["text", "input", "选择要压缩的视频…", "false"],
    ["text", "input", "输出目录 (留空 = 与源文件同目录)", "false"],
  ]);
  expect($$(".field-row button").map((button) => [button.className, button.textContent])).toEqual([
    ["button button-secondary", "选择文件…"],
    ["button button-secondary", "浏览…"],
  ]);
  expect($$(".actions > button").map((button) => [button.className, button.textContent, button.disabled])).toEqual([
    ["button button-primary", "开始压缩", false],
    ["button button-secondary", "取消", true],
  ]);
  expect($$("button").every((button) => button.type === "button")).toBe(true);
  expect([probeBox().hidden, result().hidden, progressLine()]).toEqual([true, true, "空闲"]);
  expect(bridge.calls).toEqual([]); // building calls nothing
});

test("the option grid offers the five options in order, each on its first choice", () => {
  const options = $$(".option-grid > .field").map((field) => {
    const select = field.querySelector("select");
    return [
      field.querySelector(".field-label").textContent,
      select.className,
      select.value,
      [...select.options].map((option) => `${option.textContent} → ${option.value}`),
    ];
  });
  expect(options).toEqual([
    ["视频编码", "input", "av1", ["AV1 (LGPL 自建, libsvtav1) → av1"]],
    ["质量", "input", "high", ["高 (更接近原片) → high", "中 (均衡) → medium", "低 (最小体积) → low"]],
    ["分辨率", "input", "0", ["保持原始分辨率 → 0", "1080p → 1080", "720p → 720", "480p → 480"]],
    [
      "画面比例",
      "input",
      "original",
      ["保持原始比例 → original", "16:9 (横屏) → 16:9", "9:16 (竖屏) → 9:16", "1:1 (方形) → 1:1", "4:3 → 4:3"],
    ],
    ["封装格式", "input", "mp4", ["MP4 → mp4", "MKV → mkv"]],
  ]);
});

test.each([
  ["the worked example", PART_EXAMPLE, "1:02:05 · 1920×1080 · 1.50 GiB · h264 · 含音频"],
  [
    "a short vp9 clip",
    { duration_seconds: 125.4, size_bytes: 52428800, width: 1280, height: 720, video_codec: "vp9", has_audio: true },
    "02:05 · 1280×720 · 50.0 MiB · vp9 · 含音频",
  ],
  [
    "a silent video of unknown codec and size",
    { duration_seconds: 0.4, size_bytes: 0, width: 640, height: 360, video_codec: "unknown", has_audio: false },
    "00:00 · 640×360 · 0 B · unknown · 无音频",
  ],
  [
    "a duration the native side could not write",
    { duration_seconds: null, size_bytes: 1024, width: 1, height: 1, video_codec: "av1", has_audio: false },
    "00:00 · 1×1 · 1 KiB · av1 · 无音频",
  ],
])("the probe line of %s", (_, info, line) => {
  expect(describeMediaInfo(info)).toBe(line);
});

test("a picked video fills the file field and is probed at once; the answer shows in green", async () => {
  buttonNamed("选择文件…").click();
  const [picker] = bridge.callsOf("plugin:dialog|open");
  expect(picker.args).toEqual({
    options: {
      multiple: false,
      filters: [{ name: "视频", extensions: ["mp4", "mkv", "mov", "avi", "webm", "ts", "m4v"] }],
    },
  });
  await bridge.answer("plugin:dialog|open", "/home/u/Videos/a b.mkv");
  expect(fileInput().value).toBe("/home/u/Videos/a b.mkv");
  expect(bridge.callsOf("probe_media")[0].args).toEqual({ path: "/home/u/Videos/a b.mkv" });
  await bridge.answer("probe_media", PART_EXAMPLE);
  expect(shown(probeBox())).toEqual(["ok", "1:02:05 · 1920×1080 · 1.50 GiB · h264 · 含音频"]);
});

test.each([
  ["cancelled", (b) => b.answer("plugin:dialog|open", null)],
  ["answered with a list", (b) => b.answer("plugin:dialog|open", ["/v/a.mp4"])],
  ["failed", (b) => b.fail("plugin:dialog|open", "dialog failed")],
])("a video picker that is %s changes nothing", async (_, answerPicker) => {
  fileInput().value = "/v/kept.mp4";
  buttonNamed("选择文件…").click();
  await answerPicker(bridge);
  expect(fileInput().value).toBe("/v/kept.mp4");
  expect(bridge.callsOf("probe_media")).toEqual([]);
  expect([probeBox().hidden, result().hidden]).toEqual([true, true]);
});

test.each([
  ["a folder", "/home/u/Videos", "文件不存在: /home/u/Videos"],
  ["a missing path", "/home/u/gone.mp4", "文件不存在: /home/u/gone.mp4"],
  [
    "a text file named .mp4",
    "/home/u/notes.mp4",
    "ffprobe 失败 (可能不是可识别的媒体文件): /home/u/notes.mp4: Invalid data found when processing input",
  ],
  ["a file whose name holds markup", "/v/<img src=x onerror=alert(1)>.mp4", "文件不存在: /v/<img src=x onerror=alert(1)>.mp4"],
])("probing %s shows the native error in red, as text", async (_, path, error) => {
  editFile(`  ${path}\n`);
  expect(bridge.callsOf("probe_media")[0].args).toEqual({ path });
  await bridge.fail("probe_media", error);
  expect(shown(probeBox())).toEqual(["error", error]);
  expect(probeBox().children).toHaveLength(0);
  expect(controls()).toEqual({ start: true, cancel: false }); // a failed probe blocks nothing
});

test("clearing the file field and leaving it hides the probe box without probing", async () => {
  editFile("/v/clip.mp4");
  await bridge.answer("probe_media", PART_EXAMPLE);
  editFile(" \u3000");
  expect(probeBox().hidden).toBe(true);
  expect(bridge.callsOf("probe_media")).toHaveLength(1);
});

test("of two overlapping probes the answer that arrives last is shown", async () => {
  editFile("/v/first.mp4");
  editFile("/v/second.mp4");
  const [first, second] = bridge.callsOf("probe_media");
  second.settled = true;
  second.resolve({ ...PART_EXAMPLE, video_codec: "vp9" });
  await settle();
  first.settled = true;
  first.resolve(PART_EXAMPLE);
  await settle();
  expect(shown(probeBox())).toEqual(["ok", "1:02:05 · 1920×1080 · 1.50 GiB · h264 · 含音频"]);
});

test("the request for the defaults and an empty output field", async () => {
  fileInput().value = " /v/clip.mov ";
  startButton().click();
  expect(bridge.callsOf("start_compress")[0].args).toEqual({
    request: {
      input: "/v/clip.mov",
      outputDir: "",
      codec: "av1",
      quality: "high",
      height: 0,
      aspect: "original",
      container: "mp4",
    },
  });
});

test.each([
  ["质量", "medium", { quality: "medium" }],
  ["质量", "low", { quality: "low" }],
  ["分辨率", "1080", { height: 1080 }],
  ["分辨率", "720", { height: 720 }],
  ["分辨率", "480", { height: 480 }],
  ["画面比例", "16:9", { aspect: "16:9" }],
  ["画面比例", "9:16", { aspect: "9:16" }],
  ["画面比例", "1:1", { aspect: "1:1" }],
  ["画面比例", "4:3", { aspect: "4:3" }],
  ["封装格式", "mkv", { container: "mkv" }],
])("%s set to %s goes into the request", (label, value, member) => {
  selectOf(label).value = value;
  fileInput().value = "/v/clip.mp4";
  outputInput().value = "\t/out dir\u00a0";
  startButton().click();
  const { request } = bridge.callsOf("start_compress")[0].args;
  expect(request).toEqual({
    input: "/v/clip.mp4",
    outputDir: "/out dir",
    codec: "av1",
    quality: "high",
    height: 0,
    aspect: "original",
    container: "mp4",
    ...member,
  });
});

test("开始压缩 waits for the task id, then follows the task with 取消 enabled", async () => {
  fileInput().value = "/v/clip.mp4";
  startButton().click();
  expect(controls()).toEqual({ start: false, cancel: false });
  expect(bridge.listenersOf("task-event")).toHaveLength(0);
  await bridge.answer("start_compress", "cz-42-1");
  expect(controls()).toEqual({ start: false, cancel: true });
  expect([progressLine(), fillWidth()]).toEqual(["编码中…", "0%"]);
  expect(bridge.listenersOf("task-event")).toHaveLength(1);
});

test("an empty file field is sent as it is; the native error shows in red and the controls come back", async () => {
  startButton().click();
  expect(bridge.callsOf("start_compress")[0].args.request.input).toBe("");
  await bridge.fail("start_compress", "文件不存在: ");
  expect(shown(result())).toEqual(["error", "文件不存在: "]);
  expect(controls()).toEqual({ start: true, cancel: false });
  expect(progressLine()).toBe("空闲");
});

test("a failed start keeps the progress text of the task before and hides an earlier result", async () => {
  await startTask("cz-42-1");
  await taskEvent({ type: "done", id: "cz-42-1", path: "/v/clip-tesmar-av1-720p.mp4", bytes: 2048 });
  startButton().click();
  expect(result().hidden).toBe(true);
  await bridge.fail("start_compress", "不支持的<b>画面比例</b>: x");
  expect(shown(result())).toEqual(["error", "不支持的<b>画面比例</b>: x"]);
  expect(result().children).toHaveLength(0);
  expect(progressLine()).toBe("完成");
});

test.each([
  [0.423, "42%", "42%"],
  [0.99, "99%", "99%"],
  [1.7, "100%", "100%"],
  [null, "0%", "0%"],
])("progress at ratio %s shows %s", async (ratio, text, width) => {
  await startTask();
  await taskEvent({ type: "progress", id: "cz-42-1", phase: "encoding", ratio, eta: 12, speed: 3 });
  expect([progressLine(), fillWidth()]).toEqual([text, width]);
});

test("a finished compression fills the bar and shows the output and its size in green", async () => {
  await startTask();
  await taskEvent({ type: "progress", id: "cz-42-1", phase: "encoding", ratio: 0.5 });
  await taskEvent({ type: "done", id: "cz-42-1", path: "/v/clip-tesmar-av1-1080p.mkv", bytes: 3221225472 });
  expect([progressLine(), fillWidth()]).toEqual(["完成", "100%"]);
  expect(shown(result())).toEqual(["ok", "已输出: /v/clip-tesmar-av1-1080p.mkv (3.00 GiB)"]);
  expect(controls()).toEqual({ start: true, cancel: false });
  expect(fileInput().value).toBe("/v/clip.mp4"); // the fields keep their content

  await taskEvent({ type: "error", id: "cz-42-1", code: "late", hint: "x" });
  expect(shown(result())[0]).toBe("ok"); // the handler is gone
});

test("a failed task shows its code and hint in red and 失败 under a bar that keeps its fill", async () => {
  await startTask();
  await taskEvent({ type: "progress", id: "cz-42-1", ratio: 0.3 });
  await taskEvent({ type: "error", id: "cz-42-1", code: "sidecar-exit-1", hint: "<i>Conversion failed!</i>" });
  expect(shown(result())).toEqual(["error", "sidecar-exit-1: <i>Conversion failed!</i>"]);
  expect(result().children).toHaveLength(0);
  expect([progressLine(), fillWidth()]).toEqual(["失败", "30%"]);
  expect(controls()).toEqual({ start: true, cancel: false });
});

test.each([
  ["the state running", { type: "state", state: "running" }],
  ["the state succeeded", { type: "state", state: "succeeded" }],
  ["the state failed", { type: "state", state: "failed" }],
  ["an estimate", { type: "estimate", est: {} }],
  ["a probe", { type: "probe", info: {} }],
])("%s changes nothing", async (_, event) => {
  await startTask();
  await taskEvent({ type: "progress", id: "cz-42-1", ratio: 0.2 });
  await taskEvent({ id: "cz-42-1", ...event });
  expect(progressLine()).toBe("20%");
  expect(controls()).toEqual({ start: false, cancel: true });
});

test("取消 asks to cancel the task; the cancelled state shows 已取消 and frees the controls", async () => {
  await startTask();
  cancelButton().click();
  expect(cancelButton().disabled).toBe(true);
  expect(bridge.callsOf("cancel_task")[0].args).toEqual({ id: "cz-42-1" });
  await bridge.answer("cancel_task", null);
  expect(result().hidden).toBe(true);
  await taskEvent({ type: "state", id: "cz-42-1", state: "cancelled" });
  expect(progressLine()).toBe("已取消");
  expect(controls()).toEqual({ start: true, cancel: false });
});

test("a failed cancel shows its text and frees the controls; the task's later events still show", async () => {
  await startTask();
  cancelButton().click();
  await bridge.fail("cancel_task", "no running task with id cz-42-1");
  expect(shown(result())).toEqual(["error", "no running task with id cz-42-1"]);
  expect(controls()).toEqual({ start: true, cancel: false });
  await taskEvent({ type: "progress", id: "cz-42-1", ratio: 0.6 });
  expect(progressLine()).toBe("60%");
});

test("a task that ends after a failed cancel leaves the controls of a newer compression alone", async () => {
  await startTask("cz-42-1");
  cancelButton().click();
  await bridge.fail("cancel_task", "failed to kill sidecar for cz-42-1: gone");
  await startTask("cz-42-2");
  await taskEvent({ type: "done", id: "cz-42-1", path: "/v/a.mp4", bytes: 1 });
  expect(controls()).toEqual({ start: false, cancel: true });
  cancelButton().click();
  expect(bridge.callsOf("cancel_task")[1].args).toEqual({ id: "cz-42-2" });
});

test.each([
  ["a chosen folder", "/home/u/out", "/home/u/out"],
  ["a cancel", null, "/kept"],
])("the output folder button with %s", async (_, answer, field) => {
  outputInput().value = "/kept";
  buttonNamed("浏览…").click();
  expect(bridge.callsOf("plugin:dialog|open")[0].args).toEqual({ options: { directory: true, multiple: false } });
  await bridge.answer("plugin:dialog|open", answer);
  expect(outputInput().value).toBe(field);
  expect(bridge.callsOf("probe_media")).toEqual([]);
});
