// The main page's frame: heading, tab bar, header control, status line, banner and panels.
// The tabs and the update control come from the caller.
import { createLogoMark } from "../shared/logo.js";
import { makeElement } from "./dom.js";

export const STATUS_TEXT = "关闭窗口后驻留托盘，复制视频链接会弹出下载询问";

function selectTab(tabBar, panels, key) {
  for (const tab of tabBar.querySelectorAll(".shell-tab")) {
    tab.setAttribute("aria-selected", String(tab.dataset.tab === key));
  }
  for (const panel of panels.querySelectorAll(".shell-panel")) {
    panel.hidden = panel.dataset.tab !== key;
  }
}

// tabs: [{ key, label, view }], the first selected; update (optional): { button, banner,
// scheduleAutoCheck }, whose automatic check is scheduled once the frame is built.
export function buildShell({ tabs, update }) {
  const tabBar = makeElement("nav", { className: "shell-tabs", role: "tablist" });
  const panels = makeElement("div", { className: "shell-panels" });
  for (const { key, label, view } of tabs) {
    const tab = makeElement("button", { type: "button", className: "shell-tab", role: "tab", "data-tab": key, text: label });
    tab.addEventListener("click", () => selectTab(tabBar, panels, key));
    tabBar.append(tab);
    panels.append(makeElement("section", { className: "shell-panel", role: "tabpanel", "data-tab": key }, view));
  }
  selectTab(tabBar, panels, tabs[0].key);

  const actions = makeElement("div", { className: "shell-header-actions" }, tabBar);
  if (update) actions.append(update.button);
  const heading = makeElement("h1", { id: "tesmar-title", className: "brand-lockup" }, createLogoMark(), "Tesmar");
  const shell = makeElement(
    "main",
    { className: "shell", "aria-labelledby": "tesmar-title" },
    makeElement("header", { className: "shell-header" }, heading, actions),
    makeElement("p", { className: "shell-status", text: STATUS_TEXT }),
  );
  if (update) shell.append(update.banner);
  shell.append(panels);
  update?.scheduleAutoCheck();
  return shell;
}
