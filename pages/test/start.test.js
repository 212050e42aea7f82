import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { FAKE_TIMERS, installPageBridge } from "./page-bridge.js";

let bridge;
let startMainPage;
beforeEach(async () => {
  vi.useFakeTimers(FAKE_TIMERS);
  bridge = installPageBridge();
  vi.resetModules();
  ({ startMainPage } = await import("../src/main/start.js"));
});
afterEach(() => {
  vi.useRealTimers();
});

test("start-up calls the native side in order and replaces the mount point's children with the frame", () => {
  document.body.innerHTML = '<div id="app"><p>loading</p></div>';
  startMainPage();
  expect(bridge.order()).toEqual([
    "default_download_dir",
    "listen:download-history-error",
    "list_download_history",
    "listen:clipboard-accept",
  ]);
  const app = document.getElementById("app");
  expect([...app.children].map((child) => child.className)).toEqual(["shell"]);
  const tab = app.querySelector(".shell-tab");
  expect([tab.dataset.tab, tab.textContent, tab.getAttribute("aria-selected")]).toEqual(["download", "下载", "true"]);
  expect(app.querySelector(".shell-panel .view")).not.toBeNull();
});

test("the frame carries the Compress tab and the update control, whose check comes 3,000 ms after start", () => {
  document.body.innerHTML = '<div id="app"></div>';
  startMainPage();
  const tabs = [...document.querySelectorAll(".shell-tab")].map((tab) => [tab.dataset.tab, tab.textContent]);
  expect(tabs).toEqual([
    ["download", "下载"],
    ["compress", "压缩"],
  ]);
  expect(document.querySelectorAll(".shell-panel")[1].querySelector(".view .option-grid")).not.toBeNull();
  const actions = document.querySelector(".shell-header-actions");
  expect([...actions.children].map((child) => child.className)).toEqual(["shell-tabs", "update-button"]);
  expect(document.querySelector(".shell-status").nextElementSibling.className).toBe("update-banner");
  vi.advanceTimersByTime(2999);
  expect(bridge.callsOf("check_for_update")).toHaveLength(0);
  vi.advanceTimersByTime(1);
  expect(bridge.order().slice(4)).toEqual(["check_for_update"]);
});

test.each([
  ["there is no mount point", '<div id="other"></div>'],
  ["the mount point is no HTML element", '<svg id="app"></svg>'],
])("the page stays empty when %s", (_, body) => {
  document.body.innerHTML = body;
  expect(() => startMainPage()).toThrow("Tesmar mount point is missing");
  expect(bridge.calls).toEqual([]);
  expect(document.querySelector(".shell")).toBeNull();
});
