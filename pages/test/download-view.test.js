import { beforeEach, expect, test, vi } from "vitest";
import { installPageBridge, settle } from "./page-bridge.js";

process.env.TZ = "Asia/Shanghai";

let bridge;
let progressText;
beforeEach(async () => {
  bridge = installPageBridge();
  vi.resetModules(); // a fresh page: no task-event listener yet
  const { buildDownloadView, ...view } = await import("../src/download/download-view.js");
  const { buildShell } = await import("../src/main/shell.js");
  progressText = view.progressText;
  const compress = document.createElement("div");
  const shell = buildShell({
    tabs: [
      { key: "download", label: "下载", view: buildDownloadView() },
      { key: "compress", label: "压缩", view: compress },
    ],
  });
  document.body.replaceChildren(shell);
});

const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => [...document.querySelectorAll(selector)];
const buttonNamed = (text) => $$("button").find((button) => button.textContent === text);
const linkInput = () => $('.view input[type="url"]');
const modeSelect = () => $(".view select");
const folderInput = () => $(".field-row input");
const cookieBox = () => $(".checkbox");
const startButton = () => buttonNamed("开始下载");
const cancelButton = () => buttonNamed("取消");
const progressLine = () => $(".progress-text").textContent;
const fillWidth = () => $(".progress-fill").style.width;
const result = () => $(".view > .result");
const cards = () => $$(".download-card");
const controls = () => ({ start: !startButton().disabled, cancel: !cancelButton().disabled });

async function startTask(id = "dl-42-1", { url = "https://example.com/watch?v=1" } = {}) {
  linkInput().value = url;
  startButton().click();
  await bridge.answer("start_download", id);
}
const taskEvent = (payload) => bridge.emit("task-event", payload);

test("the view holds its fields, actions, progress, result line and history in order", () => {
  const view = $(".view");
  const labels = $$(".view > .field > .field-label").map((label) => label.textContent);
  expect(labels).toEqual(["视频链接", "模式", "保存到"]);
  expect([...view.children].map((child) => child.className)).toEqual([
    "field",
    "field",
    "field",
    "field checkbox-field",
    "actions",
    "progress",
    "result",
    "download-history",
  ]);
  const link = linkInput();
  expect([link.className, link.placeholder, link.getAttribute("spellcheck")]).toEqual([
    "input",
    "复制视频链接，或在此粘贴",
    "false",
  ]);
  expect([...modeSelect().options].map((option) => [option.textContent, option.value])).toEqual([
    ["视频 + 音频 (mp4)", "video"],
    ["仅音频 (mp3)", "audio"],
  ]);
  expect(modeSelect().value).toBe("video");
  const folder = folderInput();
  expect([folder.type, folder.className, folder.placeholder, folder.getAttribute("spellcheck")]).toEqual([
    "text",
    "input",
    "选择保存目录…",
    "false",
  ]);
  expect(folder.nextElementSibling.outerHTML).toBe('<button type="button" class="button button-secondary">浏览…</button>');
  const option = $(".checkbox-option");
  expect(option.tagName).toBe("LABEL");
  expect([cookieBox().type, cookieBox().checked, option.textContent]).toEqual([
    "checkbox",
    false,
    "使用 Chrome 登录（可选）",
  ]);
  expect($(".checkbox-note").textContent).toBe("仅当下载需要登录时勾选；读取浏览器登录可能失败，也不能保证通过机器人验证。");
  expect($$(".actions > button").map((button) => [button.className, button.textContent, button.disabled])).toEqual([
    ["button button-primary", "开始下载", false],
    ["button button-secondary", "取消", true],
  ]);
  expect($$("button").every((button) => button.type === "button")).toBe(true);
  expect(progressLine()).toBe("空闲");
  expect(result().tagName).toBe("P");
  expect(result().hidden).toBe(true);
});

test.each([
  ["an empty field", "", "/home/u/Downloads", "/home/u/Downloads"],
  ["a field the user typed into first", "/data/mine", "/home/u/Downloads", "/data/mine"],
  ["an answer that is not a text", "", { path: "/x" }, ""],
])("the default download folder fills %s only", async (_, typed, answer, shown) => {
  folderInput().value = typed;
  await bridge.answer("default_download_dir", answer);
  expect(folderInput().value).toBe(shown);
});

test("a failed default folder leaves the field empty and shows nothing", async () => {
  await bridge.fail("default_download_dir", "下载目录: 无法获取");
  expect(folderInput().value).toBe("");
  expect(result().hidden).toBe(true);
});

test("开始下载 sends the trimmed form as the request and follows the task once its id arrives", async () => {
  linkInput().value = "  https://example.com/watch?v=1 \n";
  modeSelect().value = "audio";
  folderInput().value = "\u3000/home/u/Music ";
  cookieBox().checked = true;
  startButton().click();
  expect(bridge.callsOf("start_download")[0].args).toEqual({
    request: { url: "https://example.com/watch?v=1", audioOnly: true, outDir: "/home/u/Music", useBrowserCookies: true },
  });
  expect(controls()).toEqual({ start: false, cancel: false });

  await bridge.answer("start_download", "dl-42-1");
  expect(controls()).toEqual({ start: false, cancel: true });
  expect([progressLine(), fillWidth()]).toEqual(["已启动…", "0%"]);
  expect(bridge.listenersOf("task-event")).toHaveLength(1);
});

test.each([
  [{ ratio: 0.423, speed: 1572864, eta: 75 }, "42% · 1.5 MiB/s · 剩余 01:15"],
  [{ ratio: 0.423 }, "42%"],
  [{ ratio: 0.423, speed: 0, eta: 75 }, "42% · 剩余 01:15"],
  [{ ratio: 0.423, speed: 2048, eta: 0 }, "42% · 2 KiB/s · 剩余 00:00"],
  [{ ratio: 0.999, eta: 3725 }, "100% · 剩余 1:02:05"],
  [{ ratio: null, speed: null, eta: null }, "0%"],
])("progress %j reads %s", async (fields, text) => {
  expect(progressText(fields)).toBe(text);
  await startTask();
  await taskEvent({ type: "progress", id: "dl-42-1", phase: "downloading", ...fields });
  expect(progressLine()).toBe(text);
});

test("a finished download fills the bar, adds its card first and frees the controls", async () => {
  await bridge.answer("list_download_history", [
    { id: "dl-1-1", title: "Older", webpageUrl: "https://example.com/old", path: "/d/Older.mp4", finishedAt: 1 },
  ]);
  await startTask("dl-42-1", { url: "https://example.com/watch?v=1" });
  await taskEvent({ type: "progress", id: "dl-42-1", phase: "downloading", ratio: 0.5 });
  expect(fillWidth()).toBe("50%");
  await taskEvent({
    type: "probe",
    id: "dl-42-1",
    info: {
      finishedAt: 1741309500,
      startedAt: 1741309400,
      thumbnailDataUrl: "data:image/jpeg;base64,/9j/AA==",
      thumbnailPath: "/meta/t.jpg",
      title: "Night Train",
      webpageUrl: "https://example.com/page",
    },
  });
  await taskEvent({ type: "done", id: "dl-42-1", path: "/home/u/Downloads/Night Train.mp4", bytes: 1234 });

  expect([progressLine(), fillWidth()]).toEqual(["完成", "100%"]);
  expect(result().hidden).toBe(true);
  expect(controls()).toEqual({ start: true, cancel: false });
  expect($(".download-history-heading").textContent).toBe("下载记录 2/30");
  const [card] = cards();
  expect(card.dataset.historyId).toBe("dl-42-1");
  expect($(".download-card-title").textContent).toBe("Night Train");
  expect($(".download-card-link").textContent).toBe("https://example.com/page");
  expect($(".download-card-meta").textContent).toBe("Night Train.mp4 · 2025-03-07 09:05");
  expect($(".download-card-thumb img").getAttribute("src")).toBe("data:image/jpeg;base64,/9j/AA==");

  await taskEvent({ type: "done", id: "dl-42-1", path: "/again.mp4", bytes: 1 });
  expect(cards()).toHaveLength(2); // the handler is gone
});

test("a download whose probe never came is titled by its file and linked by the request", async () => {
  await startTask("dl-42-1", { url: "https://example.com/watch?v=1" });
  await taskEvent({ type: "done", id: "dl-42-1", path: "C:\\Users\\u\\Downloads\\clip.final.webm", bytes: 10 });
  expect($(".download-card-title").textContent).toBe("clip.final");
  expect($(".download-card-link").textContent).toBe("https://example.com/watch?v=1");
  expect($(".download-card-meta").textContent).toBe("clip.final.webm · —");
  expect($(".download-card-thumb img").hidden).toBe(true);
  expect($(".download-card-mark").hasAttribute("hidden")).toBe(false);
});

test("a probe without title or link falls back to the file name and the request's link", async () => {
  await startTask("dl-42-1", { url: "https://example.com/watch?v=2" });
  await taskEvent({ type: "probe", id: "dl-42-1", info: { title: "", webpageUrl: 7 } });
  await taskEvent({ type: "done", id: "dl-42-1", path: "/d/Clip.mp4", bytes: 10 });
  expect($(".download-card-title").textContent).toBe("Clip");
  expect($(".download-card-link").textContent).toBe("https://example.com/watch?v=2");
});

test("a failed task shows its code and hint in red and 失败 under the bar", async () => {
  await startTask();
  await taskEvent({ type: "progress", id: "dl-42-1", ratio: 0.3 });
  await taskEvent({
    type: "error",
    id: "dl-42-1",
    code: "youtube-login-required",
    hint: "需要登录后才能下载。",
    retryable: false,
  });
  expect([result().hidden, result().dataset.state, result().textContent]).toEqual([
    false,
    "error",
    "youtube-login-required: 需要登录后才能下载。",
  ]);
  expect([progressLine(), fillWidth()]).toEqual(["失败", "30%"]);
  expect(controls()).toEqual({ start: true, cancel: false });
  await taskEvent({ type: "state", id: "dl-42-1", state: "failed" });
  expect(progressLine()).toBe("失败");
});

test("取消 asks to cancel the current task; the cancelled state frees the controls", async () => {
  await startTask();
  cancelButton().click();
  expect(cancelButton().disabled).toBe(true);
  expect(bridge.callsOf("cancel_task")[0].args).toEqual({ id: "dl-42-1" });
  await bridge.answer("cancel_task", null);
  expect(result().hidden).toBe(true);
  await taskEvent({ type: "state", id: "dl-42-1", state: "cancelled" });
  expect(progressLine()).toBe("已取消");
  expect(controls()).toEqual({ start: true, cancel: false });
});

test.each(["running", "succeeded", "paused"])("the state %s changes nothing", async (state) => {
  await startTask();
  await taskEvent({ type: "progress", id: "dl-42-1", ratio: 0.2 });
  await taskEvent({ type: "state", id: "dl-42-1", state });
  await taskEvent({ type: "estimate", id: "dl-42-1", est: {} });
  expect(progressLine()).toBe("20%");
  expect(controls()).toEqual({ start: false, cancel: true });
});

test("a failed cancel shows its text and frees the controls, while the task's later events still count", async () => {
  await startTask();
  cancelButton().click();
  await bridge.fail("cancel_task", "no running task with id dl-42-1");
  expect([result().textContent, result().dataset.state]).toEqual(["no running task with id dl-42-1", "error"]);
  expect(controls()).toEqual({ start: true, cancel: false });

  await taskEvent({ type: "progress", id: "dl-42-1", ratio: 0.8 });
  expect(progressLine()).toBe("80%");
  await taskEvent({ type: "done", id: "dl-42-1", path: "/d/Late.mp4", bytes: 1 });
  expect($(".download-card-title").textContent).toBe("Late");
});

test("a task that ends after a failed cancel leaves a newer download's controls alone", async () => {
  await startTask("dl-42-1");
  cancelButton().click();
  await bridge.fail("cancel_task", "failed to kill sidecar for dl-42-1: denied");
  await startTask("dl-42-2");
  await taskEvent({ type: "done", id: "dl-42-1", path: "/d/Old.mp4", bytes: 1 });
  expect(controls()).toEqual({ start: false, cancel: true });
  cancelButton().click();
  expect(bridge.callsOf("cancel_task")[1].args).toEqual({ id: "dl-42-2" });
});

test("a failed start shows the native text and keeps the progress text", async () => {
  await startTask("dl-42-1");
  await taskEvent({ type: "state", id: "dl-42-1", state: "cancelled" });
  linkInput().value = "ftp://example.com/v";
  startButton().click();
  await bridge.fail("start_download", "视频链接: 仅支持 http 或 https 链接");
  expect([result().hidden, result().dataset.state, result().textContent]).toEqual([
    false,
    "error",
    "视频链接: 仅支持 http 或 https 链接",
  ]);
  expect(progressLine()).toBe("已取消");
  expect(controls()).toEqual({ start: true, cancel: false });
});

test.each([
  ["a chosen folder replaces the field", "/media/usb", "/media/usb"],
  ["a cancelled picker changes nothing", null, "/home/u/Downloads"],
  ["a list answer changes nothing", ["/a", "/b"], "/home/u/Downloads"],
])("浏览…: %s", async (_, answer, shown) => {
  await bridge.answer("default_download_dir", "/home/u/Downloads");
  buttonNamed("浏览…").click();
  expect(bridge.callsOf("plugin:dialog|open")[0].args).toEqual({ options: { directory: true, multiple: false } });
  await bridge.answer("plugin:dialog|open", answer);
  expect(folderInput().value).toBe(shown);
});

test("a failed folder picker is not shown", async () => {
  buttonNamed("浏览…").click();
  await bridge.fail("plugin:dialog|open", "dialog failed");
  expect(result().hidden).toBe(true);
});

const selectedTab = () => $('.shell-tab[aria-selected="true"]').dataset.tab;

test("clipboard-accept switches to 下载, fills the form and starts without the browser login", async () => {
  $('.shell-tab[data-tab="compress"]').click();
  cookieBox().checked = true;
  await bridge.emit("clipboard-accept", { url: "https://example.com/clip", audioOnly: true, autoStart: true });
  expect(selectedTab()).toBe("download");
  expect([linkInput().value, modeSelect().value]).toEqual(["https://example.com/clip", "audio"]);
  expect(bridge.callsOf("start_download")[0].args.request).toMatchObject({
    url: "https://example.com/clip",
    audioOnly: true,
    useBrowserCookies: false,
  });
});

test.each([
  ["while a download runs", true, async () => startTask("dl-42-1")],
  ["while a start waits for its task id", true, async () => startButton().click()],
  ["when it asks not to start", false, async () => {}],
])("clipboard-accept %s fills the form, starts nothing and focuses the link field", async (_, autoStart, before) => {
  await before();
  const starts = bridge.callsOf("start_download").length;
  $('.shell-tab[data-tab="compress"]').click();
  await bridge.emit("clipboard-accept", { url: "https://example.com/next", audioOnly: false, autoStart });
  expect(selectedTab()).toBe("download");
  expect([linkInput().value, modeSelect().value]).toEqual(["https://example.com/next", "video"]);
  expect(bridge.callsOf("start_download")).toHaveLength(starts);
  expect(document.activeElement).toBe(linkInput());
});

test("clipboard-accept without autoStart starts; a link that is not a text empties the field", async () => {
  modeSelect().value = "audio";
  await bridge.emit("clipboard-accept", { url: 42, audioOnly: "yes" });
  expect([linkInput().value, modeSelect().value]).toEqual(["", "video"]);
  expect(bridge.callsOf("start_download")[0].args.request).toMatchObject({ url: "", audioOnly: false });
});

test("a title with markup shows as text", async () => {
  await startTask();
  const title = '<img src=x onerror="window.__hit=1"><b>Bold</b> & more';
  await taskEvent({ type: "probe", id: "dl-42-1", info: { title, webpageUrl: "https://e.com/<i>x</i>" } });
  await taskEvent({ type: "done", id: "dl-42-1", path: "/d/<b>.mp4", bytes: 1 });
  expect($(".download-card-title").textContent).toBe(title);
  expect($(".download-card-title").children).toHaveLength(0);
  expect($(".download-card-link").children).toHaveLength(0);
  expect($(".download-card-meta").textContent).toBe("<b>.mp4 · —");
  expect(document.querySelector(".download-card b, .download-card i, .download-card-body img")).toBeNull();
  await settle();
  expect(window.__hit).toBeUndefined();
});
