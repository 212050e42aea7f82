// The Download tab: the form that starts a download, follows its task to the end and can
// cancel it, and below it the history list. Links accepted in the clipboard prompt arrive on
// "clipboard-accept" and start here.
import { invokeCommand, listenEvent } from "../shared/bridge.js";
import { FOLDER_PICKER, pickPath } from "../main/dialog.js";
import { makeButton, makeElement } from "../main/dom.js";
import { formatDuration, percentOf, trimWhiteSpace } from "../main/formats.js";
import { createTaskControls } from "../main/task-controls.js";
import { createField, createProgressWidget, createSelect, createStatusLine, createTextInput } from "../main/widgets.js";
import { formatSpeed, normalizeHistoryEntry } from "./entries.js";
import { createHistorySection } from "./history.js";

export function progressText({ ratio, speed, eta }) {
  const parts = [`${percentOf(ratio)}%`];
  if (typeof speed === "number" && speed !== 0) parts.push(formatSpeed(speed));
  if (typeof eta === "number") parts.push(`剩余 ${formatDuration(eta)}`);
  return parts.join(" · ");
}

function createCookieOption() {
  const checkbox = makeElement("input", { type: "checkbox", className: "checkbox" });
  const element = makeElement(
    "div",
    { className: "field checkbox-field" },
    makeElement("label", { className: "checkbox-option" }, checkbox, "使用 Chrome 登录（可选）"),
    makeElement("span", {
      className: "checkbox-note",
      text: "仅当下载需要登录时勾选；读取浏览器登录可能失败，也不能保证通过机器人验证。",
    }),
  );
  return { element, checkbox };
}

export function buildDownloadView() {
  const linkInput = createTextInput("复制视频链接，或在此粘贴", "url");
  const modeSelect = createSelect([
    ["视频 + 音频 (mp4)", "video"],
    ["仅音频 (mp3)", "audio"],
  ]);
  const folderInput = createTextInput("选择保存目录…");
  invokeCommand("default_download_dir").then(
    (folder) => {
      if (typeof folder === "string" && folderInput.value === "") folderInput.value = folder;
    },
    () => {},
  );
  const browseButton = makeButton("浏览…", "button button-secondary");
  const startButton = makeButton("开始下载", "button button-primary");
  const cancelButton = makeButton("取消", "button button-secondary");
  const progress = createProgressWidget();
  const result = createStatusLine("result");
  const history = createHistorySection();
  const cookies = createCookieOption();

  const view = makeElement(
    "div",
    { className: "view" },
    createField("视频链接", linkInput),
    createField("模式", modeSelect),
    createField("保存到", makeElement("div", { className: "field-row" }, folderInput, browseButton)),
    cookies.element,
    makeElement("div", { className: "actions" }, startButton, cancelButton),
    progress.element,
    result.element,
    history.element,
  );

  const {
    start,
    finishTask,
    reset: resetDownloadControls,
    isIdle,
  } = createTaskControls({ startButton, cancelButton, showError: (text) => result.show(text, "error") });

  // One handler per task, with the task's own last probe information.
  const createTaskHandler = (id, request) => {
    let lastProbe = null;
    return (event) => {
      switch (event.type) {
        case "progress":
          progress.setRatio(event.ratio, progressText(event));
          break;
        case "probe":
          lastProbe = event.info;
          break;
        case "done": {
          progress.setRatio(1, "完成");
          result.hide();
          const path = typeof event.path === "string" ? event.path : "";
          // Normalised with the file's path, so a probe without a title falls back to the file name.
          const entry = normalizeHistoryEntry(lastProbe, path);
          if (entry.webpageUrl === "") entry.webpageUrl = request.url;
          history.add(id, entry);
          finishTask(id);
          break;
        }
        case "error":
          progress.setText("失败");
          result.show(`${event.code}: ${event.hint}`, "error");
          finishTask(id);
          break;
        case "state":
          if (event.state !== "cancelled") break;
          progress.setText("已取消");
          finishTask(id);
          break;
        default:
          break;
      }
    };
  };

  const beginDownload = (cookieOverride) => {
    const request = {
      url: trimWhiteSpace(linkInput.value),
      audioOnly: modeSelect.value === "audio",
      outDir: trimWhiteSpace(folderInput.value),
      useBrowserCookies: cookieOverride ?? cookies.checkbox.checked,
    };
    result.hide();
    start("start_download", { request }, (id) => {
      progress.setRatio(0, "已启动…");
      return createTaskHandler(id, request);
    });
  };

  startButton.addEventListener("click", () => beginDownload());
  browseButton.addEventListener("click", () =>
    pickPath(FOLDER_PICKER, (path) => {
      folderInput.value = path;
    }),
  );
  listenEvent("clipboard-accept", (event) => {
    const { url, audioOnly, autoStart } = event?.payload ?? {};
    document.querySelector('.shell-tab[data-tab="download"]')?.click();
    linkInput.value = typeof url === "string" ? url : "";
    modeSelect.value = audioOnly === true ? "audio" : "video";
    if (autoStart !== false && isIdle()) beginDownload(false);
    else linkInput.focus();
  });
  return view;
}
