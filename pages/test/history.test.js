import { beforeEach, expect, test } from "vitest";
import { createDownloadCard, isShownThumbnail } from "../src/download/card.js";
import {
  addFinishedEntry,
  createHistorySection,
  LOAD_FAILED_TEXT,
  mergeLoadedEntries,
  readHistoryAnswer,
  STORE_FAILED_TEXT,
} from "../src/download/history.js";
import { installPageBridge, settle } from "./page-bridge.js";

process.env.TZ = "Asia/Shanghai";

let bridge;
beforeEach(() => {
  bridge = installPageBridge();
  document.body.replaceChildren();
});

const stored = (n) => ({
  id: `dl-1-${n}`,
  title: `Video ${n}`,
  webpageUrl: `https://example.com/${n}`,
  thumbnailPath: "",
  thumbnailDataUrl: "",
  startedAt: 1741309400,
  finishedAt: 1741309500,
  path: `/d/Video ${n}.mp4`,
});

function mountSection() {
  const section = createHistorySection();
  document.body.append(section.element);
  return section;
}
const $ = (selector) => document.querySelector(selector);
const heading = () => $(".download-history-heading").textContent;
const cardIds = () => [...document.querySelectorAll(".download-card")].map((card) => card.dataset.historyId);
const warning = () => $(".download-history-warning");
const emptyNote = () => [...document.querySelectorAll(".download-history-note")][1];

test("the section starts empty, listens for store failures and asks for the history", () => {
  const { element } = mountSection();
  expect([element.tagName, element.className, element.getAttribute("aria-label")]).toEqual([
    "SECTION",
    "download-history",
    "下载记录",
  ]);
  expect([...element.children].map((child) => [child.tagName, child.className])).toEqual([
    ["H2", "download-history-heading"],
    ["P", "download-history-note"],
    ["P", "download-history-warning"],
    ["P", "download-history-note"],
    ["DIV", "download-history-list"],
  ]);
  expect(heading()).toBe("下载记录 0/30");
  expect(element.children[1].textContent).toBe("仅保留最近 30 条，自动移除最旧记录，不删除已下载文件。");
  expect([warning().hidden, warning().getAttribute("role")]).toEqual([true, "status"]);
  expect([emptyNote().textContent, emptyNote().hidden]).toEqual(["暂无下载记录", false]);
  expect(bridge.order()).toEqual(["listen:download-history-error", "list_download_history"]);
});

test("the loaded history shows one card per entry, newest first, and hides the empty note", async () => {
  mountSection();
  await bridge.answer("list_download_history", [stored(3), stored(2), stored(1)]);
  expect(heading()).toBe("下载记录 3/30");
  expect(emptyNote().hidden).toBe(true);
  expect(cardIds()).toEqual(["dl-1-3", "dl-1-2", "dl-1-1"]);
  expect($(".download-card").getAttribute("aria-label")).toBe("下载结果");
});

test.each([
  ["an object", { entries: [] }],
  ["null", null],
  ["a text", "[]"],
  ["a list with an entry that is not an object", [stored(1), null]],
  ["a list with a number", [stored(1), 5]],
])("an answer that is %s is a failed load: warning shown, list unchanged", async (_, answer) => {
  const section = mountSection();
  section.add("dl-9-1", stored(9));
  await bridge.answer("list_download_history", answer);
  expect([warning().hidden, warning().textContent]).toEqual([false, LOAD_FAILED_TEXT]);
  expect(cardIds()).toEqual(["dl-9-1"]);
});

test("a refused history command shows the load warning", async () => {
  mountSection();
  await bridge.fail("list_download_history", "下载记录: 无法打开数据库");
  expect(warning().textContent).toBe("下载记录读取失败；不会清空数据库，仍可继续下载。");
  expect(heading()).toBe("下载记录 0/30");
});

test.each([
  ["an entry without a path", { ...stored(1), path: undefined }],
  ["an entry whose path is not a text", { ...stored(1), path: ["/d/a.mp4"] }],
  ["an entry with an empty path", { ...stored(1), path: "" }],
  ["an entry without an id", { ...stored(1), id: undefined }],
  ["an entry whose id is not a text", { ...stored(1), id: 17 }],
  ["an entry with an empty id", { ...stored(1), id: "" }],
])("%s is not shown", (_, entry) => {
  expect(readHistoryAnswer([entry, stored(2)]).map((read) => read.id)).toEqual(["dl-1-2"]);
});

test("entries with wrong-typed members are read with the members' fallbacks", () => {
  const [entry] = readHistoryAnswer([
    { id: "dl-1-5", path: "/d/Talk.m4a", title: null, webpageUrl: 3, thumbnailDataUrl: false, finishedAt: "soon", extra: 1 },
  ]);
  expect(entry).toEqual({
    id: "dl-1-5",
    title: "Talk",
    webpageUrl: "",
    thumbnailPath: "",
    thumbnailDataUrl: "",
    startedAt: 0,
    finishedAt: 0,
    path: "/d/Talk.m4a",
  });
});

test("a download that finished before the history answer stays first; its stored twin is left out", async () => {
  const section = mountSection();
  section.add("dl-1-4", { ...stored(4), title: "Just now" });
  await bridge.answer("list_download_history", [stored(4), stored(3), stored(3), stored(2)]);
  expect(cardIds()).toEqual(["dl-1-4", "dl-1-3", "dl-1-2"]);
  expect($(".download-card-title").textContent).toBe("Just now");
});

test("the list keeps 30 entries: merged loads and new downloads cut the oldest", () => {
  const thirty = Array.from({ length: 30 }, (_, i) => stored(30 - i));
  expect(mergeLoadedEntries(thirty.slice(0, 1), thirty).map((e) => e.id)).toEqual(thirty.map((e) => e.id));
  expect(mergeLoadedEntries([stored(99)], thirty)).toHaveLength(30);
  const added = addFinishedEntry(thirty, stored(31));
  expect(added.map((e) => e.id)).toEqual(["dl-1-31", ...thirty.slice(0, 29).map((e) => e.id)]);
  const again = addFinishedEntry(thirty, { ...stored(10), title: "again" });
  expect(again).toHaveLength(30);
  expect(again[0].title).toBe("again");
  expect(again.filter((e) => e.id === "dl-1-10")).toHaveLength(1);
});

test("the 31st download removes the oldest card and the heading shows 30/30", async () => {
  const section = mountSection();
  await bridge.answer("list_download_history", Array.from({ length: 30 }, (_, i) => stored(30 - i)));
  section.add("dl-1-31", stored(31));
  expect(heading()).toBe("下载记录 30/30");
  expect(cardIds()[0]).toBe("dl-1-31");
  expect(cardIds()).not.toContain("dl-1-1");
  expect(cardIds()).toHaveLength(30);
});

test("a failed store shows its warning; the warning shows the latest text and stays", async () => {
  mountSection();
  await bridge.emit("download-history-error", "whatever the native side says");
  expect([warning().hidden, warning().textContent]).toEqual([false, STORE_FAILED_TEXT]);
  expect(STORE_FAILED_TEXT).toBe("视频已下载，但记录保存失败；本次记录可能无法在重启后恢复。");
  await bridge.fail("list_download_history", "x");
  expect(warning().textContent).toBe(LOAD_FAILED_TEXT);
  await bridge.emit("download-history-error", null);
  expect([warning().hidden, warning().textContent]).toEqual([false, STORE_FAILED_TEXT]);
});

test.each([
  ["a PNG", "data:image/png;base64,iVBORw0KGgo=", true],
  ["a JPEG", "data:image/jpeg;base64,/9j/4AAQ", true],
  ["a WebP", "data:image/webp;base64,UklGRg==", true],
  ["a GIF", "data:image/gif;base64,R0lGODlh", false],
  ["an SVG", "data:image/svg+xml;base64,PHN2Zz4=", false],
  ["a PNG not in Base64", "data:image/png,raw", false],
  ["an upper-case type", "data:image/PNG;base64,iVBORw0KGgo=", false],
  ["a web address", "https://example.com/t.jpg", false],
  ["a data URL after other text", " data:image/png;base64,iVBORw0KGgo=", false],
  ["none", "", false],
])("a card with %s thumbnail shows %s", (_, dataUrl, picture) => {
  expect(isShownThumbnail(dataUrl)).toBe(picture);
  const card = createDownloadCard();
  card.show({ ...stored(1), thumbnailDataUrl: dataUrl });
  const image = card.element.querySelector("img");
  const mark = card.element.querySelector(".download-card-mark");
  expect(card.element.hidden).toBe(false);
  expect(image.hidden).toBe(!picture);
  expect(image.getAttribute("src")).toBe(picture ? dataUrl : null);
  expect(mark.hasAttribute("hidden")).toBe(picture);
  expect(image.getAttribute("alt")).toBe("");
});

test("a thumbnail that fails to load gives way to the logo mark", () => {
  const card = createDownloadCard();
  card.show({ ...stored(1), thumbnailDataUrl: "data:image/png;base64,broken" });
  card.element.querySelector("img").dispatchEvent(new Event("error"));
  expect(card.element.querySelector("img").hidden).toBe(true);
  expect(card.element.querySelector(".download-card-mark").hasAttribute("hidden")).toBe(false);
});

test("a card is hidden until filled and shows title, link with tooltip, file name and time", () => {
  const card = createDownloadCard();
  expect(card.element.hidden).toBe(true);
  card.show({ ...stored(1), finishedAt: 0 });
  const text = (selector) => card.element.querySelector(selector).textContent;
  expect(text(".download-card-title")).toBe("Video 1");
  expect(text(".download-card-link")).toBe("https://example.com/1");
  expect(card.element.querySelector(".download-card-link").title).toBe("https://example.com/1");
  expect(text(".download-card-meta")).toBe("Video 1.mp4 · 2025-03-07 09:03");
  expect([...card.element.querySelectorAll("button")].map((b) => [b.className, b.textContent])).toEqual([
    ["button button-secondary", "打开文件"],
    ["button button-secondary", "打开目录"],
  ]);
});

test("打开文件 and 打开目录 reveal the card's path; their failures are ignored", async () => {
  const card = createDownloadCard();
  card.show(stored(1));
  const [openFile, openFolder] = card.element.querySelectorAll("button");
  openFile.click();
  openFolder.click();
  expect(bridge.callsOf("reveal_path").map((call) => call.args)).toEqual([
    { path: "/d/Video 1.mp4", parent: false },
    { path: "/d/Video 1.mp4", parent: true },
  ]);
  await bridge.fail("reveal_path", "打开位置: 不可用");
  await settle();
});

test("a card without a path reveals nothing", () => {
  const card = createDownloadCard();
  card.show({ ...stored(1), path: "" });
  for (const button of card.element.querySelectorAll("button")) button.click();
  expect(bridge.callsOf("reveal_path")).toEqual([]);
});
