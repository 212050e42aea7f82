// The Download tab: the form that starts a download, follows its task to the end and can
// cancel it, and below it the history list. Links accepted in the clipboard prompt arrive on
// "clipboard-accept" and start here.
import { invokeCommand, listenEvent } from "../shared/bridge.js";
import { FOLDER_PICKER, openDialog } from "../main/dialog.js";
import { makeButton, makeElement } from "../main/dom.js";
import { formatDuration, percentOf, trimWhiteSpace } from "../main/formats.js";
import { registerTaskHandler, unregisterTaskHandler } from "../main/task-events.js";
import { createField, createProgressWidget, createSelect } from "../main/widgets.js";
import { formatSpeed, normalizeHistoryEntry } from "./entries.js";
import { createHistorySection } from "./history.js";

export function progressText({ ratio, speed, eta }) {
  const parts = [`${percentOf(ratio)}%`];
  if (typeof speed === "number" && speed !== 0) parts.push(formatSpeed(speed));
  if (typeof eta === "number") parts.push(`剩余 ${formatDuration(eta)}`);
  return parts.join(" · ");
}

function textInput(placeholder, type = "text") {
  return makeElement("input", { type, className: "input", placeholder, spellcheck: "false" });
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
  const linkInput = textInput("复制视频链接，或在此粘贴", "url");
  const modeSelect = createSelect([
    ["视频 + 音频 (mp4)", "video"],
    ["仅音频 (mp3)", "audio"],
  ]);
  const folderInput = textInput("选择保存目录…");
  invokeCommand("default_download_dir").then(
    (folder) => {
      if (typeof folder === "string" && folderInput.value === "") folderInput.value = folder;
    },
    () => {},
  );
  const browseButton = makeButton("浏览…", "button button-secondary");
  const startButton = makeButton("开始下载", "button button-primary");
  const cancelButton = makeButton("取消", "button button-secondary");
  cancelButton.disabled = true;
  const progress = createProgressWidget();
  const result = makeElement("p", { className: "result" });
  result.hidden = true;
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
    result,
    history.element,
  );

  let currentTask = null;

  const showResult = (text, state) => {
    result.textContent = text;
    result.dataset.state = state;
    result.hidden = false;
  };
  const resetDownloadControls = () => {
    currentTask = null;
    startButton.disabled = false;
    cancelButton.disabled = true;
  };
  // A task that ends after a failed cancel must not take over the controls of a newer one.
  const finishTask = (id) => {
    unregisterTaskHandler(id);
    if (currentTask === id) resetDownloadControls();
  };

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
          result.hidden = true;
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
          showResult(`${event.code}: ${event.hint}`, "error");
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
    result.hidden = true;
    startButton.disabled = true;
    invokeCommand("start_download", { request }).then(
      (id) => {
        currentTask = id;
        cancelButton.disabled = false;
        progress.setRatio(0, "已启动…");
        registerTaskHandler(id, createTaskHandler(id, request));
      },
      (error) => {
        showResult(String(error), "error");
        resetDownloadControls();
      },
    );
  };

  startButton.addEventListener("click", () => beginDownload());
  cancelButton.addEventListener("click", () => {
    if (currentTask === null) return;
    cancelButton.disabled = true;
    invokeCommand("cancel_task", { id: currentTask }).catch((error) => {
      showResult(String(error), "error");
      resetDownloadControls();
    });
  });
  browseButton.addEventListener("click", () => {
    openDialog(FOLDER_PICKER).then(
      (chosen) => {
        if (typeof chosen === "string") folderInput.value = chosen;
      },
      () => {},
    );
  });
  listenEvent("clipboard-accept", (event) => {
    const { url, audioOnly, autoStart } = event?.payload ?? {};
    document.querySelector('.shell-tab[data-tab="download"]')?.click();
    linkInput.value = typeof url === "string" ? url : "";
    modeSelect.value = audioOnly === true ? "audio" : "video";
    if (autoStart !== false && currentTask === null && !startButton.disabled) beginDownload(false);
    else linkInput.focus();
  });
  return view;
}
