// The list of the 30 latest downloads: loaded once from the native history, newest first,
// with finished downloads of this page load put on top.
import { invokeCommand, listenEvent } from "../shared/bridge.js";
import { makeElement } from "../main/dom.js";
import { createDownloadCard } from "./card.js";
import { normalizeHistoryEntry } from "./entries.js";

export const HISTORY_LIMIT = 30;
export const LOAD_FAILED_TEXT = "下载记录读取失败；不会清空数据库，仍可继续下载。";
export const STORE_FAILED_TEXT = "视频已下载，但记录保存失败；本次记录可能无法在重启后恢复。";

// The native list as entries; throws when the answer cannot be read as one.
export function readHistoryAnswer(answer) {
  if (!Array.isArray(answer)) throw new TypeError("history answer is not a list");
  return answer
    .map((element) => {
      if (element === null || typeof element !== "object") throw new TypeError("history entry is not an object");
      const path = typeof element.path === "string" ? element.path : "";
      const id = typeof element.id === "string" ? element.id : "";
      return { id, ...normalizeHistoryEntry(element, path) };
    })
    .filter((entry) => entry.id !== "" && entry.path !== "");
}

// `held` first, then the loaded entries whose id is new, cut to the limit.
export function mergeLoadedEntries(held, loaded) {
  const ids = new Set(held.map((entry) => entry.id));
  const merged = [...held];
  for (const entry of loaded) {
    if (ids.has(entry.id)) continue;
    ids.add(entry.id);
    merged.push(entry);
  }
  return merged.slice(0, HISTORY_LIMIT);
}

export function addFinishedEntry(entries, entry) {
  return [entry, ...entries.filter((held) => held.id !== entry.id)].slice(0, HISTORY_LIMIT);
}

export function createHistorySection() {
  const heading = makeElement("h2", { className: "download-history-heading" });
  const note = makeElement("p", { className: "download-history-note", text: "仅保留最近 30 条，自动移除最旧记录，不删除已下载文件。" });
  const warning = makeElement("p", { className: "download-history-warning", role: "status" });
  warning.hidden = true;
  const emptyNote = makeElement("p", { className: "download-history-note", text: "暂无下载记录" });
  const list = makeElement("div", { className: "download-history-list" });
  const element = makeElement(
    "section",
    { className: "download-history", "aria-label": "下载记录" },
    heading,
    note,
    warning,
    emptyNote,
    list,
  );

  let entries = [];
  const render = () => {
    heading.textContent = `下载记录 ${entries.length}/${HISTORY_LIMIT}`;
    emptyNote.hidden = entries.length > 0;
    list.replaceChildren(
      ...entries.map((entry) => {
        const card = createDownloadCard();
        card.element.dataset.historyId = entry.id;
        card.show(entry);
        return card.element;
      }),
    );
  };
  const warn = (text) => {
    warning.textContent = text;
    warning.hidden = false;
  };

  render();
  listenEvent("download-history-error", () => warn(STORE_FAILED_TEXT));
  invokeCommand("list_download_history")
    .then((answer) => {
      entries = mergeLoadedEntries(entries, readHistoryAnswer(answer));
      render();
    })
    .catch(() => warn(LOAD_FAILED_TEXT));

  const add = (id, entry) => {
    entries = addFinishedEntry(entries, { ...entry, id });
    render();
  };
  return { element, add };
}
