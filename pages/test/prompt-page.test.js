import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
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
  vi.unstubAllGlobals();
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

// [what the link has, the link, site line, path line, the link as read and sent back ("=" when unchanged)]
test.each([
  ["a www. host and a path", "https://www.youtube.com/watch?v=1", "youtube.com", "/watch", "="],
  ["a link without a path", "https://vimeo.com", "vimeo.com", "/", "https://vimeo.com/"],
  ["a query and a fragment", "http://www.bilibili.com/video/BV1?p=2#t=3", "bilibili.com", "/video/BV1", "="],
  ["www. inside the host", "https://m.www.example.com/a", "m.www.example.com", "/a", "="],
  ["a host starting with www but no dot", "https://wwwx.com/a", "wwwx.com", "/a", "="],
  ["an upper-case host", "https://WWW.YouTube.COM/Watch", "youtube.com", "/Watch", "https://www.youtube.com/Watch"],
  [
    "non-ASCII in the path",
    "https://www.douyin.com/视频/1 2",
    "douyin.com",
    "/%E8%A7%86%E9%A2%91/1%202",
    "https://www.douyin.com/%E8%A7%86%E9%A2%91/1%202",
  ],
  ["markup in the path", "https://x.com/<b>a</b>", "x.com", "/%3Cb%3Ea%3C/b%3E", "https://x.com/%3Cb%3Ea%3C/b%3E"],
  // Had the native side let it through: the page shows, and would send, the host it reads.
  [
    "a backslash before user information",
    "http://www.youtube.com\\watch-v-x@127.0.0.1:8080/watch.html",
    "youtube.com",
    "/watch-v-x@127.0.0.1:8080/watch.html",
    "http://www.youtube.com/watch-v-x@127.0.0.1:8080/watch.html",
  ],
  ["an address as one number", "http://2130706433:80/youtube", "127.0.0.1", "/youtube", "http://127.0.0.1/youtube"],
  ["a port other than the scheme's", "http://127.0.0.1:6379/watch?x.com", "127.0.0.1:6379", "/watch", "="],
  ["a www. host and a port", "https://www.youtube.com:8443/watch", "youtube.com:8443", "/watch", "="],
  ["the https port on http", "http://vimeo.com:443/1", "vimeo.com:443", "/1", "="],
  ["the scheme's own port", "https://www.youtube.com:443/watch", "youtube.com", "/watch", "https://www.youtube.com/watch"],
])("a link with %s shows its site and path and reads as the link sent back", (_, url, site, path, href) => {
  expect(page.describeLink(url)).toEqual({ site, path, href: href === "=" ? url : href });
});

// The native side's table of links (tests/unit/links): each one it lets through must read here
// with the host and port it names, no user, and every path segment kept.
const PLAIN_LINKS = join(dirname(fileURLToPath(import.meta.url)), "../../tests/unit/links/plain_links.json");
const plainLinks = JSON.parse(readFileSync(PLAIN_LINKS, "utf8")).filter((row) => row.error === "");

test("the native side's table holds plain links", () => {
  expect(plainLinks.length).toBeGreaterThan(10);
});

test.each(plainLinks.map((row) => [row.name, row.link]))("a plain link (%s) reads with its own host", (_, link) => {
  const written = link.slice(link.indexOf("//") + 2).split(/[/?#]/)[0];
  const [host, port = ""] = written.toLowerCase().split(":");
  const defaultPort = link.startsWith("https:") ? 443 : 80;
  const lines = page.describeLink(link);
  const shownPort = port === "" || Number(port) === defaultPort ? "" : `:${Number(port)}`;
  expect(lines.site).toBe(host.replace(/^www\./, "") + shownPort);
  const read = new URL(lines.href);
  expect([read.hostname, Number(read.port || defaultPort), read.username, read.password]).toEqual([
    host,
    Number(port || defaultPort),
    "",
    "",
  ]);
  const path = link.slice(link.indexOf(written) + written.length).split(/[?#]/)[0] || "/";
  expect(read.pathname.split("/")).toHaveLength(path.split("/").length);
});

test.each([
  ["a file link", "file:///home/u/v.mp4"],
  ["a javascript link", "javascript:alert(1)"],
  ["an ftp link", "ftp://example.com/v.mp4"],
  ["a text that is no link", "watch this"],
  ["an unclosed bracket", "http://[youtube.com/x"],
  ["right-to-left override in the host", "https://www.you\u202etube.com/x"],
  ["a port above 65535", "https://www.youtube.com:99999/watch"],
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
])("%s sends its choice with the link it shows; success hides the card", async (_, button, choice) => {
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

test("the link sent back is the one the card shows, not the text the event carried", async () => {
  page.startPromptPage();
  await offer("https://www.douyin.com/视频/1?a=b#c");
  expect(lines()).toEqual(["douyin.com", "/%E8%A7%86%E9%A2%91/1"]);
  buttonNamed("下载").click();
  expect(choices()).toEqual([{ choice: "video", url: "https://www.douyin.com/%E8%A7%86%E9%A2%91/1?a=b#c" }]);
});

test.each([
  ["a link of another scheme", { url: "file:///etc/passwd" }, "file:///etc/passwd"],
  ["a text that is no link", { url: "not a link" }, "not a link"],
  ["an unclosed bracket", { url: "http://[youtube.com/x" }, "http://[youtube.com/x"],
  ["right-to-left override in the host", { url: "https://www.\u202emoc.yt/x" }, "https://www.\u202emoc.yt/x"],
  ["a payload without url", {}, ""],
  ["a payload whose url is no text", { url: 42 }, ""],
  ["a payload that is no object", "https://vimeo.com/5", ""],
])("%s is answered with ignore at once and takes the earlier card away", async (_, payload, sent) => {
  page.startPromptPage();
  await offer(LINK);
  vi.advanceTimersByTime(5000);
  await bridge.emit("clipboard-url", payload);
  expect(choices()).toEqual([{ choice: "ignore", url: sent }]);
  expect(card().hidden).toBe(true);
  await bridge.answer("clipboard_prompt_choice", null);
  vi.advanceTimersByTime(20000);
  pressEscape();
  expect(choices()).toHaveLength(1); // the earlier link's timer is gone with it

  await offer("https://vimeo.com/6"); // and the next link shows as usual
  expect([card().hidden, lines(), enabled()]).toEqual([false, ["vimeo.com", "/6"], [true, true, true, true]]);
});

test("a link it cannot show while the card is hidden is answered with ignore; its failure shows nothing", async () => {
  page.startPromptPage();
  await bridge.emit("clipboard-url", { url: "http://[youtube.com/x" });
  expect(choices()).toEqual([{ choice: "ignore", url: "http://[youtube.com/x" }]);
  await bridge.fail("clipboard_prompt_choice", "no window");
  expect([card().hidden, $(".clip-error").hidden]).toEqual([true, true]);
  vi.advanceTimersByTime(20000);
  expect(choices()).toHaveLength(1);
});

test("a late answer to a link shown before a link it cannot show changes nothing", async () => {
  page.startPromptPage();
  await offer(LINK);
  buttonNamed("下载").click();
  await bridge.emit("clipboard-url", { url: "http://[youtube.com/x" });
  const [shown] = bridge.callsOf("clipboard_prompt_choice");
  shown.settled = true;
  shown.reject("late");
  await settle();
  expect([card().hidden, $(".clip-error").hidden]).toEqual([true, true]);
  expect(choices()).toEqual([
    { choice: "video", url: LINK },
    { choice: "ignore", url: "http://[youtube.com/x" },
  ]);
});

// The site line as laid out: each character 8 px wide, the line `width` px wide (0 before the
// window's first showing); a resize tells the page's observers of the new width.
function layOutSiteLine(width) {
  const layout = { width, observers: [] };
  const isSiteLine = (element) => element.classList.contains("clip-site");
  vi.spyOn(Element.prototype, "scrollWidth", "get").mockImplementation(function scrollWidth() {
    return isSiteLine(this) ? Array.from(this.textContent).length * 8 : 0;
  });
  vi.spyOn(Element.prototype, "clientWidth", "get").mockImplementation(function clientWidth() {
    return isSiteLine(this) ? layout.width : 0;
  });
  vi.stubGlobal(
    "ResizeObserver",
    class {
      constructor(callback) {
        layout.observers.push(callback);
      }
      observe() {}
    },
  );
  layout.resize = (to) => {
    layout.width = to;
    for (const callback of layout.observers) callback([]);
  };
  return layout;
}

const LONG_HOST_LINK = "https://www.youtube.com.watch-v-dqw4w9wgxcq-cdn-edge-cache-0001.attacker.example/watch";

test("a site too long for its line loses its start and keeps the end of the host", async () => {
  layOutSiteLine(310);
  page.startPromptPage();
  await offer(LONG_HOST_LINK);
  // 38 characters fit: the ellipsis and the host's last 37.
  expect(lines()).toEqual(["\u2026-cdn-edge-cache-0001.attacker.example", "/watch"]);
  buttonNamed("下载").click();
  expect(choices()).toEqual([{ choice: "video", url: LONG_HOST_LINK }]);
});

test("a site that fits shows whole, with a port other than the scheme's after the host", async () => {
  layOutSiteLine(310);
  page.startPromptPage();
  await offer(LONG_HOST_LINK);
  await offer("http://127.0.0.1:6379/watch?x.com");
  expect(lines()).toEqual(["127.0.0.1:6379", "/watch"]);
});

test("a long host keeps its end and its port", async () => {
  layOutSiteLine(310);
  page.startPromptPage();
  await offer("http://www.youtube.com.watch-v-dqw4w9wgxcq-cdn-edge-cache-0001.attacker.example:6379/watch");
  expect(lines()).toEqual(["\u2026edge-cache-0001.attacker.example:6379", "/watch"]);
});

test("the site line is fitted again once the window first gets its width", async () => {
  const layout = layOutSiteLine(0);
  page.startPromptPage();
  await offer(LONG_HOST_LINK);
  layout.resize(310);
  expect(lines()[0]).toBe("\u2026-cdn-edge-cache-0001.attacker.example");
  layout.resize(800);
  expect(lines()[0]).toBe("youtube.com.watch-v-dqw4w9wgxcq-cdn-edge-cache-0001.attacker.example");
});
