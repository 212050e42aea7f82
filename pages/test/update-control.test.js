import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { AUTO_UPDATE_CHECK_DELAY, createUpdateControl } from "../src/update/update-control.js";
import { FAKE_TIMERS, installPageBridge, settle } from "./page-bridge.js";

const NOTHING_NEWER = { configured: true, available: false, currentVersion: "0.1.4", version: null, notes: null };
const NOT_CONFIGURED = { configured: false, available: false, currentVersion: "0.1.4", version: null, notes: null };
const OFFER = { configured: true, available: true, currentVersion: "0.1.4", version: "0.1.5", notes: "修复下载\n更快的压缩" };

let bridge;
let control;
beforeEach(() => {
  vi.useFakeTimers(FAKE_TIMERS);
  bridge = installPageBridge();
  control = createUpdateControl();
  document.body.replaceChildren(control.button, control.banner);
});
afterEach(() => {
  vi.useRealTimers();
});

const button = () => control.button;
const banner = () => control.banner;
// What the button shows: its text, whether it is enabled, its two data attributes.
const mode = () => [button().textContent, !button().disabled, button().dataset.ready, button().dataset.version];
const checks = () => bridge.callsOf("check_for_update");
const installs = () => bridge.callsOf("install_update");
const bannerParts = () => [...banner().children].map((part) => [part.tagName, part.className, part.textContent]);
const bannerButton = (text) => [...banner().querySelectorAll("button")].find((b) => b.textContent === text);
const READY = ["更新到 0.1.5", true, "1", "0.1.5"];
const IDLE = ["检查更新", true, "", undefined];

async function offerByManualCheck() {
  button().click();
  await bridge.answer("check_for_update", OFFER);
}

test("the button starts as 检查更新 and the banner hidden", () => {
  expect([button().tagName, button().type, button().className]).toEqual(["BUTTON", "button", "update-button"]);
  expect(mode()).toEqual(IDLE);
  expect([banner().tagName, banner().className, banner().hidden]).toEqual(["P", "update-banner", true]);
  expect(bridge.calls).toEqual([]);
});

test("the automatic check runs once, 3,000 ms after it is scheduled, without 正在检查…", async () => {
  expect(AUTO_UPDATE_CHECK_DELAY).toBe(3000);
  control.scheduleAutoCheck();
  control.scheduleAutoCheck();
  vi.advanceTimersByTime(2999);
  expect(checks()).toHaveLength(0);
  vi.advanceTimersByTime(1);
  expect(checks()).toHaveLength(1);
  expect(checks()[0].args).toEqual({});
  expect(mode()).toEqual(IDLE);
  vi.advanceTimersByTime(60000);
  expect(checks()).toHaveLength(1);
});

test("an automatic check that finds a newer version makes the button install it and shows the banner", async () => {
  control.scheduleAutoCheck();
  vi.advanceTimersByTime(AUTO_UPDATE_CHECK_DELAY);
  await bridge.answer("check_for_update", OFFER);
  expect(mode()).toEqual(READY);
  expect(banner().hidden).toBe(false);
  expect(bannerParts()).toEqual([
    ["SPAN", "update-banner-text", "发现新版本 0.1.5"],
    ["SPAN", "update-banner-notes", "修复下载\n更快的压缩"],
    ["SPAN", "update-banner-warning", "安装将退出应用，请先完成当前任务。"],
    ["BUTTON", "update-banner-action button-primary", "立即更新"],
    ["BUTTON", "update-banner-action button-secondary", "稍后"],
  ]);
  expect([...banner().querySelectorAll("button")].every((b) => b.type === "button")).toBe(true);
});

test.each([
  ["nothing newer", (b) => b.answer("check_for_update", NOTHING_NEWER)],
  ["the service not configured", (b) => b.answer("check_for_update", NOT_CONFIGURED)],
  ["an offer without a version", (b) => b.answer("check_for_update", { ...OFFER, version: "" })],
  ["an offer of a service that is not configured", (b) => b.answer("check_for_update", { ...OFFER, configured: false })],
  ["an answer that is no object", (b) => b.answer("check_for_update", null)],
  ["a failure", (b) => b.fail("check_for_update", "暂时无法检查: connection refused")],
])("an automatic check that finds %s shows nothing", async (_, answer) => {
  control.scheduleAutoCheck();
  vi.advanceTimersByTime(AUTO_UPDATE_CHECK_DELAY);
  await answer(bridge);
  expect(mode()).toEqual(IDLE);
  expect(button().hasAttribute("title")).toBe(false);
  expect(banner().hidden).toBe(true);
});

test("a click within the first 3 s cancels the automatic check; only the manual check runs", async () => {
  control.scheduleAutoCheck();
  vi.advanceTimersByTime(1000);
  button().click();
  expect(mode()).toEqual(["正在检查…", false, "", undefined]);
  await bridge.answer("check_for_update", NOTHING_NEWER);
  vi.advanceTimersByTime(10000);
  expect(checks()).toHaveLength(1);
  control.scheduleAutoCheck(); // scheduled once per page
  vi.advanceTimersByTime(10000);
  expect(checks()).toHaveLength(1);
});

test.each([
  ["nothing newer", (b) => b.answer("check_for_update", NOTHING_NEWER), ["已是最新 0.1.4", true, "", undefined], true],
  ["a newer version", (b) => b.answer("check_for_update", OFFER), READY, false],
  ["the feed unreachable", (b) => b.fail("check_for_update", "暂时无法检查: timeout"), ["暂时无法检查", true, "", undefined], true],
  ["the service not configured", (b) => b.answer("check_for_update", NOT_CONFIGURED), ["更新服务未配置", true, "", undefined], true],
])("a manual check that finds %s", async (_, answer, shown, bannerHidden) => {
  button().click();
  expect(mode()).toEqual(["正在检查…", false, "", undefined]);
  await answer(bridge);
  expect(mode()).toEqual(shown);
  expect(banner().hidden).toBe(bannerHidden);
});

test("after a failed manual check a second click checks again", async () => {
  button().click();
  await bridge.fail("check_for_update", "暂时无法检查: timeout");
  button().click();
  expect(checks()).toHaveLength(2);
  await bridge.answer("check_for_update", NOTHING_NEWER);
  expect(mode()).toEqual(["已是最新 0.1.4", true, "", undefined]);
});

test("the tooltip of an unconfigured service stays for the life of the page", async () => {
  button().click();
  await bridge.answer("check_for_update", NOT_CONFIGURED);
  expect(button().title).toBe("尚未接通发布服务器，目前请使用新版安装包升级。");
  button().click();
  await bridge.answer("check_for_update", NOTHING_NEWER);
  expect([button().textContent, button().title]).toEqual(["已是最新 0.1.4", "尚未接通发布服务器，目前请使用新版安装包升级。"]);
});

test("a click during the automatic check is ignored", async () => {
  control.scheduleAutoCheck();
  vi.advanceTimersByTime(AUTO_UPDATE_CHECK_DELAY);
  button().click();
  expect(checks()).toHaveLength(1);
  expect(mode()).toEqual(IDLE);
  await bridge.answer("check_for_update", NOTHING_NEWER);
  button().click();
  expect(checks()).toHaveLength(2);
});

test.each([
  ["the ready button", () => button()],
  ["立即更新", () => bannerButton("立即更新")],
])("%s installs: both install buttons wait disabled while the button reads 正在更新…", async (_, installButton) => {
  await offerByManualCheck();
  installButton().click();
  expect(installs()).toHaveLength(1);
  expect(installs()[0].args).toEqual({});
  expect(mode()).toEqual(["正在更新…", false, "1", "0.1.5"]);
  expect(bannerButton("立即更新").disabled).toBe(true);
  installButton().click();
  button().dispatchEvent(new MouseEvent("click")); // even a click that reaches a disabled button
  bannerButton("立即更新").dispatchEvent(new MouseEvent("click"));
  expect(installs()).toHaveLength(1);
  expect(checks()).toHaveLength(1);
});

test("a failed install offers the same version again, and a click retries without a new check", async () => {
  await offerByManualCheck();
  button().click();
  await bridge.fail("install_update", "无法安装更新: the signature does not verify");
  expect(mode()).toEqual(["更新失败，请重试", true, "1", "0.1.5"]);
  expect(bannerButton("立即更新").disabled).toBe(false);
  expect(banner().textContent).not.toContain("signature");

  bannerButton("立即更新").click();
  expect(installs()).toHaveLength(2);
  expect(mode()).toEqual(["正在更新…", false, "1", "0.1.5"]);
  await bridge.fail("install_update", "已是最新版本");
  button().click();
  expect([installs().length, checks().length]).toEqual([3, 1]);
});

test("should the install answer with success, the control says so and reacts to nothing more", async () => {
  await offerByManualCheck();
  button().click();
  await bridge.answer("install_update", null);
  expect(mode()).toEqual(["安装程序已启动，请等待重启", false, "", undefined]);
  button().dispatchEvent(new MouseEvent("click"));
  bannerButton("立即更新").dispatchEvent(new MouseEvent("click"));
  expect([installs().length, checks().length]).toEqual([1, 1]);
});

test("稍后 hides the banner and the button still installs", async () => {
  control.scheduleAutoCheck();
  vi.advanceTimersByTime(AUTO_UPDATE_CHECK_DELAY);
  await bridge.answer("check_for_update", OFFER);
  bannerButton("稍后").click();
  expect(banner().hidden).toBe(true);
  expect(mode()).toEqual(READY);
  button().click();
  expect(installs()).toHaveLength(1);
});

test.each([
  ["markup", "<b>粗体</b><img src=x onerror=window.__hit=1>", "<b>粗体</b><img src=x onerror=window.__hit=1>"],
  ["no notes", null, ""],
  ["notes that are no text", { text: "x" }, ""],
])("notes with %s show as text", async (_, notes, text) => {
  button().click();
  await bridge.answer("check_for_update", { ...OFFER, version: "<i>2.0</i>", notes });
  expect(banner().querySelector(".update-banner-notes").textContent).toBe(text);
  expect(banner().querySelector(".update-banner-text").textContent).toBe("发现新版本 <i>2.0</i>");
  expect(banner().querySelectorAll("b, i, img")).toHaveLength(0);
  expect(button().textContent).toBe("更新到 <i>2.0</i>");
  await settle();
  expect(window.__hit).toBeUndefined();
});
