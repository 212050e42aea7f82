import { beforeEach, expect, test, vi } from "vitest";
import { installPageBridge } from "./page-bridge.js";

let bridge;
let startMainPage;
beforeEach(async () => {
  bridge = installPageBridge();
  vi.resetModules();
  ({ startMainPage } = await import("../src/main/start.js"));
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

test.each([
  ["there is no mount point", '<div id="other"></div>'],
  ["the mount point is no HTML element", '<svg id="app"></svg>'],
])("the page stays empty when %s", (_, body) => {
  document.body.innerHTML = body;
  expect(() => startMainPage()).toThrow("Tesmar mount point is missing");
  expect(bridge.calls).toEqual([]);
  expect(document.querySelector(".shell")).toBeNull();
});
