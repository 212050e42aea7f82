import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { FAKE_TIMERS, installPageBridge, settle } from "./page-bridge.js";

let bridge;
let page;
let documentListeners;
beforeEach(async () => {
  // Each case is a fresh page: the key handlers of earlier cases' pages go with them.
  documentListeners = [];
  const add = document.addEventListener.bind(document);
  vi.spyOn(document, "addEventListener").mockImplementation((...args) => {
    documentListeners.push(args);
    add(...args);
  });
  vi.useFakeTimers(FAKE_TIMERS);
  bridge = installPageBridge();
  vi.resetModules();
  page = await import("../src/prompt/prompt-page.js");
  document.body.className = "clip-prompt-body";
  document.body.innerHTML = '<div id="prompt"></div>';
});
afterEach(() => {
  vi.restoreAllMocks();
  for (const args of documentListeners) document.removeEventListener(...args);
  vi.useRealTimers();
});

const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => [...document.querySelectorAll(selector)];
const card = () => $(".clip-card");
const buttonNamed = (text) => $$(".clip-actions button").find((button) => button.textContent === text);
const allButtons = () => $$(".clip-card button");
const enabled = () => allButtons().map((button) => !button.disabled);
const choices = () => bridge.callsOf("clipboard_prompt_choice").map((call) => call.args);
const lines = () => [$(".clip-site").textContent, $(".clip-url").textContent];
const offer = (url) => bridge.emit("clipboard-url", { url });
const pressEscape = () => {
  const event = new KeyboardEvent("keydown", { key: "Escape", cancelable: true, bubbles: true });
  document.body.dispatchEvent(event);
  return event;
};
const LINK = "https://www.youtube.com/watch?v=e2e-1&t=10#c";

test("the page builds its hidden card and listens to clipboard-url once", () => {
  page.startPromptPage();
  const mount = $("#prompt");
  expect([...mount.children]).toEqual([card()]);
  expect([card().tagName, card().getAttribute("aria-label"), card().hidden]).toEqual([
    "SECTION",
    "Tesmar 剪贴板建议",
    true,
  ]);
  expect([...card().children].map((child) => [child.tagName, child.getAttribute("class")])).toEqual([
    ["DIV", "clip-head"],
    ["H1", "clip-site"],
    ["P", "clip-url"],
    ["DIV", "clip-actions"],
    ["P", "clip-error"],
    ["SPAN", "clip-timer"],
  ]);
  const head = [...$(".clip-head").children].map((child) => [child.tagName.toLowerCase(), child.getAttribute("class")]);
  expect(head).toEqual([
    ["svg", "tesmar-mark"],
    ["span", "clip-eyebrow"],
    ["button", "clip-close"],
  ]);
  expect($(".clip-eyebrow").textContent).toBe("检测到链接");
  const close = $(".clip-close");
  expect([close.type, close.getAttribute("aria-label"), close.title]).toEqual([
    "button",
    "关闭提示",
    "关闭提示（小窗内可按 Esc）",
  ]);
  expect(close.firstElementChild.outerHTML).toBe("<span>esc</span>");
  const cross = close.lastElementChild;
  expect([cross.namespaceURI, cross.getAttribute("viewBox"), cross.getAttribute("aria-hidden")]).toEqual([
    "http://www.w3.org/2000/svg",
    "0 0 12 12",
    "true",
  ]);
  expect(cross.querySelector("path").getAttribute("d")).toBe("m3 3 6 6m0-6-6 6");
  expect($$(".clip-actions button").map((b) => [b.type, b.className, b.textContent])).toEqual([
    ["button", "clip-button clip-primary", "下载"],
    ["button", "clip-button", "忽略"],
    ["button", "clip-button clip-options", "选项\u2026"],
  ]);
  expect([$(".clip-error").getAttribute("role"), $(".clip-error").hidden]).toEqual(["status", true]);
  expect([$(".clip-timer").getAttribute("aria-hidden"), $(".clip-timer").textContent]).toEqual(["true", ""]);
  expect(bridge.order()).toEqual(["listen:clipboard-url"]);
  expect(bridge.listenersOf("clipboard-url")[0].target).toEqual({ kind: "Any" });
});

test.each([
  ["there is no mount point", '<div id="app"></div>'],
  ["the mount point is no HTML element", '<svg id="prompt"></svg>'],
])("the page stays empty when %s", (_, body) => {
  document.body.innerHTML = body;
  expect(() => page.startPromptPage()).toThrow("clipboard prompt mount point is missing");
  expect(bridge.calls).toEqual([]);
  expect(card()).toBeNull();
});

test.each([
  ["a www. host and a path", "https://www.youtube.com/watch?v=1", "youtube.com", "/watch"],
  ["a link without a path", "https://vimeo.com", "vimeo.com", "/"],
  ["a query and a fragment", "http://www.bilibili.com/video/BV1?p=2#t=3", "bilibili.com", "/video/BV1"],
  ["www. inside the host", "https://m.www.example.com/a", "m.www.example.com", "/a"],
  ["a host starting with www but no dot", "https://wwwx.com/a", "wwwx.com", "/a"],
  ["an upper-case host", "https://WWW.YouTube.COM/Watch", "youtube.com", "/Watch"],
  ["non-ASCII in the path", "https://www.douyin.com/视频/1 2", "douyin.com", "/%E8%A7%86%E9%A2%91/1%202"],
  ["markup in the path", "https://x.com/<b>a</b>", "x.com", "/%3Cb%3Ea%3C/b%3E"],
])("a link with %s shows its site and path", (_, url, site, path) => {
  expect(page.describeLink(url)).toEqual({ site, path });
});

test.each([
  ["a file link", "file:///home/u/v.mp4"],
  ["a javascript link", "javascript:alert(1)"],
  ["an ftp link", "ftp://example.com/v.mp4"],
  ["a text that is no link", "watch this"],
  ["an empty text", ""],
  ["a number", 42],
  ["nothing", undefined],
])("%s is not offered", (_, url) => {
  expect(page.describeLink(url)).toBeNull();
});

test("an offered link shows the card with its site and path, enabled buttons and the timer bar running", async () => {
  page.startPromptPage();
  await offer(LINK);
  expect(card().hidden).toBe(false);
  expect(card().classList.contains("is-visible")).toBe(true);
  expect($(".clip-timer").style.animation).toBe("prompt-timeout 8s linear both");
  expect(lines()).toEqual(["youtube.com", "/watch"]);
  expect(enabled()).toEqual([true, true, true, true]);
  expect(choices()).toEqual([]);
});

test("markup in a link shows as text", async () => {
  page.startPromptPage();
  await offer("https://www.<b>x</b>.com/<img src=x onerror=window.__hit=1>");
  await offer("https://x.com/<img src=x onerror=window.__hit=1>?<b>q</b>");
  expect(lines()).toEqual(["x.com", "/%3Cimg%20src=x%20onerror=window.__hit=1%3E"]);
  expect(card().querySelectorAll("b, img")).toHaveLength(0);
  await settle();
  expect(window.__hit).toBeUndefined();
});

test.each([
  ["下载", () => buttonNamed("下载"), "video"],
  ["忽略", () => buttonNamed("忽略"), "ignore"],
  ["选项…", () => buttonNamed("选项…"), "options"],
  ["the close button", () => $(".clip-close"), "ignore"],
])("%s sends its choice with the link as the event carried it; success hides the card", async (_, button, choice) => {
  page.startPromptPage();
  await offer(LINK);
  button().click();
  expect(choices()).toEqual([{ choice, url: LINK }]);
  expect(enabled()).toEqual([false, false, false, false]);
  await bridge.answer("clipboard_prompt_choice", null);
  expect(card().hidden).toBe(true);
  pressEscape(); // the link is gone: nothing more to answer
  vi.advanceTimersByTime(20000);
  expect(choices()).toHaveLength(1);
});

test("Esc answers ignore and is kept from the page", async () => {
  page.startPromptPage();
  await offer(LINK);
  const event = pressEscape();
  expect(event.defaultPrevented).toBe(true);
  expect(choices()).toEqual([{ choice: "ignore", url: LINK }]);
});

test("other keys send nothing", async () => {
  page.startPromptPage();
  await offer(LINK);
  for (const key of ["Enter", " ", "Esc", "q"]) document.body.dispatchEvent(new KeyboardEvent("keydown", { key }));
  expect(choices()).toEqual([]);
});

test("Esc while the card is hidden sends nothing", () => {
  page.startPromptPage();
  pressEscape();
  expect(choices()).toEqual([]);
});

test("without an answer ignore is sent after 8,000 ms and the card hides on success", async () => {
  page.startPromptPage();
  await offer(LINK);
  vi.advanceTimersByTime(7999);
  expect(choices()).toEqual([]);
  vi.advanceTimersByTime(1);
  expect(choices()).toEqual([{ choice: "ignore", url: LINK }]);
  await bridge.answer("clipboard_prompt_choice", null);
  expect(card().hidden).toBe(true);
});

test("two quick clicks and an Esc while the answer is pending send one answer", async () => {
  page.startPromptPage();
  await offer(LINK);
  const download = buttonNamed("下载");
  download.click();
  download.dispatchEvent(new MouseEvent("click"));
  buttonNamed("忽略").dispatchEvent(new MouseEvent("click"));
  pressEscape();
  vi.advanceTimersByTime(20000);
  expect(choices()).toEqual([{ choice: "video", url: LINK }]);
  expect(enabled()).toEqual([false, false, false, false]);
});

test("a failed answer shows the error line, brings the buttons back and does not restart the timer", async () => {
  page.startPromptPage();
  await offer(LINK);
  buttonNamed("选项…").click();
  await bridge.fail("clipboard_prompt_choice", "main window gone");
  expect(card().hidden).toBe(false);
  expect([$(".clip-error").hidden, $(".clip-error").textContent]).toEqual([false, "未能处理，请重试或关闭提示。"]);
  expect(enabled()).toEqual([true, true, true, true]);
  vi.advanceTimersByTime(60000);
  expect(choices()).toHaveLength(1);

  pressEscape(); // the user answers again
  expect(choices()[1]).toEqual({ choice: "ignore", url: LINK });
  await bridge.answer("clipboard_prompt_choice", null);
  expect(card().hidden).toBe(true);
});

test("a new link while an answer is pending takes over at once; the late answer changes nothing", async () => {
  page.startPromptPage();
  await offer(LINK);
  buttonNamed("下载").click();
  vi.advanceTimersByTime(3000);
  await offer("https://vimeo.com/2");
  expect(lines()).toEqual(["vimeo.com", "/2"]);
  expect(enabled()).toEqual([true, true, true, true]);

  await bridge.answer("clipboard_prompt_choice", null); // the old link's answer
  expect(card().hidden).toBe(false);
  expect(enabled()).toEqual([true, true, true, true]);
  vi.advanceTimersByTime(7999);
  expect(choices()).toHaveLength(1);
  vi.advanceTimersByTime(1);
  expect(choices()).toEqual([
    { choice: "video", url: LINK },
    { choice: "ignore", url: "https://vimeo.com/2" },
  ]);
});

test("a late failure of an older link shows no error over the newer one", async () => {
  page.startPromptPage();
  await offer(LINK);
  buttonNamed("忽略").click();
  await offer("https://vimeo.com/2");
  buttonNamed("下载").click();
  const [old] = bridge.callsOf("clipboard_prompt_choice");
  old.settled = true;
  old.reject("late");
  await settle();
  expect([$(".clip-error").hidden, enabled()]).toEqual([true, [false, false, false, false]]);
  await bridge.answer("clipboard_prompt_choice", null);
  expect(card().hidden).toBe(true);
});

test("a new link hides an earlier error line and restarts the timeout", async () => {
  page.startPromptPage();
  await offer(LINK);
  buttonNamed("下载").click();
  await bridge.fail("clipboard_prompt_choice", "x");
  await offer("https://vimeo.com/3");
  expect($(".clip-error").hidden).toBe(true);
  vi.advanceTimersByTime(8000);
  expect(choices()[1]).toEqual({ choice: "ignore", url: "https://vimeo.com/3" });
});

test("a link shown again restarts the entrance and the timer bar", async () => {
  page.startPromptPage();
  await offer(LINK);
  const before = [];
  const observer = new MutationObserver((records) => {
    for (const record of records) before.push([record.target.tagName, record.oldValue]);
  });
  observer.observe(card(), { attributes: true, attributeOldValue: true, subtree: true, attributeFilter: ["class", "style"] });
  vi.advanceTimersByTime(5000);
  await offer("https://vimeo.com/4");
  observer.disconnect();
  // The class came off before it went on again, and the bar had no animation in between.
  expect(before).toContainEqual(["SECTION", "clip-card"]);
  expect(before).toContainEqual(["SPAN", "animation: none;"]);
  expect([card().className, $(".clip-timer").style.animation]).toEqual([
    "clip-card is-visible",
    "prompt-timeout 8s linear both",
  ]);
  vi.advanceTimersByTime(7999);
  expect(choices()).toEqual([]);
});

test.each([
  ["a link of another scheme", { url: "file:///etc/passwd" }],
  ["a text that is no link", { url: "not a link" }],
  ["a payload without url", {}],
  ["a payload that is no object", "https://vimeo.com/5"],
])("%s leaves the card as it was and its timer running", async (_, payload) => {
  page.startPromptPage();
  await offer(LINK);
  vi.advanceTimersByTime(5000);
  await bridge.emit("clipboard-url", payload);
  expect(lines()).toEqual(["youtube.com", "/watch"]);
  vi.advanceTimersByTime(3000);
  expect(choices()).toEqual([{ choice: "ignore", url: LINK }]);
});

test("an ignored payload while the card is hidden keeps it hidden", async () => {
  page.startPromptPage();
  await bridge.emit("clipboard-url", { url: "ftp://example.com/v" });
  expect(card().hidden).toBe(true);
  vi.advanceTimersByTime(20000);
  expect(choices()).toEqual([]);
});
