import { beforeEach, expect, test, vi } from "vitest";
import { openDialog } from "../src/main/dialog.js";
import { buildShell, STATUS_TEXT } from "../src/main/shell.js";
import { createField, createProgressWidget, createSelect } from "../src/main/widgets.js";
import { installPageBridge } from "./page-bridge.js";

let bridge;
beforeEach(() => {
  bridge = installPageBridge();
  document.body.replaceChildren();
});

function twoTabFrame(update) {
  const download = document.createElement("div");
  download.className = "view download";
  const input = document.createElement("input");
  download.append(input);
  const compress = document.createElement("div");
  compress.className = "view compress";
  const shell = buildShell({
    tabs: [
      { key: "download", label: "下载", view: download },
      { key: "compress", label: "压缩", view: compress },
    ],
    update,
  });
  document.body.append(shell);
  return { shell, input };
}

const selected = (shell) => [...shell.querySelectorAll(".shell-tab")].map((tab) => tab.getAttribute("aria-selected"));
const shown = (shell) => [...shell.querySelectorAll(".shell-panel")].map((panel) => !panel.hidden);

test("the frame holds heading, tab bar, header control, status line, banner and panels in order", () => {
  const button = document.createElement("button");
  button.className = "update-button";
  const banner = document.createElement("p");
  banner.className = "update-banner";
  banner.hidden = true;
  const update = { button, banner, scheduleAutoCheck: vi.fn() };
  const { shell } = twoTabFrame(update);

  expect(shell.tagName).toBe("MAIN");
  expect(shell.className).toBe("shell");
  expect(shell.getAttribute("aria-labelledby")).toBe("tesmar-title");
  expect([...shell.children].map((child) => child.className)).toEqual([
    "shell-header",
    "shell-status",
    "update-banner",
    "shell-panels",
  ]);
  const heading = shell.querySelector("h1");
  expect(heading.id).toBe("tesmar-title");
  expect(heading.className).toBe("brand-lockup");
  expect(heading.firstElementChild.getAttribute("class")).toBe("tesmar-mark");
  expect(heading.textContent).toBe("Tesmar");
  const actions = shell.querySelector(".shell-header-actions");
  expect([...actions.children].map((child) => child.className)).toEqual(["shell-tabs", "update-button"]);
  expect(shell.querySelector(".shell-tabs").getAttribute("role")).toBe("tablist");
  expect(shell.querySelector(".shell-status").textContent).toBe(STATUS_TEXT);
  expect(STATUS_TEXT).toBe("关闭窗口后驻留托盘，复制视频链接会弹出下载询问");

  const tabs = [...shell.querySelectorAll(".shell-tab")];
  expect(tabs.map((tab) => [tab.type, tab.getAttribute("role"), tab.dataset.tab, tab.textContent])).toEqual([
    ["button", "tab", "download", "下载"],
    ["button", "tab", "compress", "压缩"],
  ]);
  const panels = [...shell.querySelectorAll(".shell-panels > section")];
  expect(panels.map((panel) => [panel.className, panel.getAttribute("role")])).toEqual([
    ["shell-panel", "tabpanel"],
    ["shell-panel", "tabpanel"],
  ]);
  expect(update.scheduleAutoCheck).toHaveBeenCalledTimes(1);
});

test("without an update control the frame has no header button and no banner", () => {
  const { shell } = twoTabFrame(undefined);
  expect(shell.querySelector(".shell-header-actions").children).toHaveLength(1);
  expect([...shell.children].map((child) => child.className)).toEqual(["shell-header", "shell-status", "shell-panels"]);
});

test("the first tab is selected at load; switching shows one panel and keeps each view's content", () => {
  const { shell, input } = twoTabFrame();
  expect(selected(shell)).toEqual(["true", "false"]);
  expect(shown(shell)).toEqual([true, false]);

  input.value = "https://example.com/v";
  shell.querySelector('[data-tab="compress"]').click();
  expect(selected(shell)).toEqual(["false", "true"]);
  expect(shown(shell)).toEqual([false, true]);

  shell.querySelector('.shell-tab[data-tab="download"]').click();
  expect(selected(shell)).toEqual(["true", "false"]);
  expect(shown(shell)).toEqual([true, false]);
  expect(shell.querySelector(".download input").value).toBe("https://example.com/v");
});

test("createField labels a control; createSelect selects its first choice", () => {
  const select = createSelect([
    ["视频 + 音频 (mp4)", "video"],
    ["仅音频 (mp3)", "audio"],
  ]);
  const field = createField("模式", select);
  expect(field.tagName).toBe("LABEL");
  expect(field.className).toBe("field");
  expect(field.firstElementChild.outerHTML).toBe('<span class="field-label">模式</span>');
  expect(field.lastElementChild).toBe(select);
  expect(select.className).toBe("input");
  expect([...select.options].map((option) => [option.textContent, option.value])).toEqual([
    ["视频 + 音频 (mp4)", "video"],
    ["仅音频 (mp3)", "audio"],
  ]);
  expect(select.value).toBe("video");
});

test("the progress widget starts idle with an empty bar", () => {
  const { element } = createProgressWidget();
  const bar = element.querySelector(".progress-bar");
  expect(element.className).toBe("progress");
  expect([bar.getAttribute("role"), bar.getAttribute("aria-valuemin"), bar.getAttribute("aria-valuemax")]).toEqual([
    "progressbar",
    "0",
    "100",
  ]);
  expect(bar.querySelector(".progress-fill")).not.toBeNull();
  const text = element.querySelector(".progress-text");
  expect(text.tagName).toBe("P");
  expect(text.getAttribute("role")).toBe("status");
  expect(text.textContent).toBe("空闲");
});

test.each([
  [0.5, undefined, "50%", "50", "50%"],
  [0.5, "已启动…", "50%", "50", "已启动…"],
  [1.2, undefined, "100%", "100", "100%"],
  [-0.5, undefined, "0%", "0", "0%"],
  [0.423, "42% · 1.5 MiB/s", "42%", "42", "42% · 1.5 MiB/s"],
  [null, undefined, "0%", "0", "0%"],
])("setRatio(%s, %s) fills %s of the bar", (ratio, label, width, now, text) => {
  const widget = createProgressWidget();
  widget.setRatio(ratio, label);
  expect(widget.element.querySelector(".progress-fill").style.width).toBe(width);
  expect(widget.element.querySelector(".progress-bar").getAttribute("aria-valuenow")).toBe(now);
  expect(widget.element.querySelector(".progress-text").textContent).toBe(text);
});

test("setText changes only the text; the bar keeps its fill", () => {
  const widget = createProgressWidget();
  widget.setRatio(0.3);
  widget.setText("失败");
  expect(widget.element.querySelector(".progress-fill").style.width).toBe("30%");
  expect(widget.element.querySelector(".progress-text").textContent).toBe("失败");
});

test("openDialog sends frozen options to the shell's open dialog and gives its answer", async () => {
  const chosen = openDialog({ directory: true, multiple: false });
  const [call] = bridge.callsOf("plugin:dialog|open");
  expect(call.args).toEqual({ options: { directory: true, multiple: false } });
  expect(Object.isFrozen(call.args.options)).toBe(true);
  await bridge.answer("plugin:dialog|open", "/home/u/Videos");
  await expect(chosen).resolves.toBe("/home/u/Videos");
});
