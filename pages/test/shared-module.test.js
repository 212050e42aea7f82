import { beforeEach, expect, test } from "vitest";
import { invokeCommand, listenEvent } from "../src/shared/bridge.js";
import { createLogoMark } from "../src/shared/logo.js";
import { installPageBridge } from "./page-bridge.js";

let bridge;
beforeEach(() => {
  bridge = installPageBridge();
});

test("invokeCommand hands the command, its arguments and options to the bridge", async () => {
  const answer = invokeCommand("default_download_dir");
  expect(bridge.calls[0]).toMatchObject({ command: "default_download_dir", args: {} });
  await bridge.answer("default_download_dir", "/home/u/Downloads");
  await expect(answer).resolves.toBe("/home/u/Downloads");

  const failing = invokeCommand("cancel_task", { id: "dl-1-1" }, { headers: {} });
  expect(bridge.calls[1]).toMatchObject({ args: { id: "dl-1-1" }, options: { headers: {} } });
  const rejection = expect(failing).rejects.toBe("no running task with id dl-1-1");
  await bridge.fail("cancel_task", "no running task with id dl-1-1");
  await rejection;
});

test.each([
  ["no options", undefined, { kind: "Any" }],
  ["a label text", { target: "main" }, { kind: "AnyLabel", label: "main" }],
  ["a target object", { target: { kind: "WebviewWindow", label: "x" } }, { kind: "WebviewWindow", label: "x" }],
])("listenEvent listens through the shell's event command with %s", async (_, options, target) => {
  const seen = [];
  await listenEvent("task-event", (event) => seen.push(event.payload), options);
  const [listen] = bridge.callsOf("plugin:event|listen");
  expect(listen.args).toEqual({ event: "task-event", target, handler: expect.any(Number) });
  await bridge.emit("task-event", { id: "dl-1-1" });
  expect(seen).toEqual([{ id: "dl-1-1" }]);
});

test("the removal function of listenEvent unregisters the callback and unlistens with the listener id", async () => {
  const seen = [];
  const remove = await listenEvent("clipboard-accept", (event) => seen.push(event.payload));
  const removal = remove();
  await bridge.emit("clipboard-accept", { url: "u" });
  expect(seen).toEqual([]);
  const [listen] = bridge.callsOf("plugin:event|listen");
  const [unlisten] = bridge.callsOf("plugin:event|unlisten");
  expect(unlisten.args).toEqual({ event: "clipboard-accept", eventId: listen.answer });
  await bridge.answer("plugin:event|unlisten", null);
  await expect(removal).resolves.toBeUndefined();
});

test("createLogoMark makes a fresh SVG sized by the style sheet", () => {
  const mark = createLogoMark();
  expect(mark.namespaceURI).toBe("http://www.w3.org/2000/svg");
  expect(mark.getAttribute("class")).toBe("tesmar-mark");
  expect(mark.getAttribute("viewBox")).toBe("0 -8 120 120");
  expect(mark.getAttribute("fill")).toBe("none");
  expect(mark.getAttribute("aria-hidden")).toBe("true");
  expect(mark.getAttribute("focusable")).toBe("false");
  expect(mark.hasAttribute("width") || mark.hasAttribute("height")).toBe(false);
  const paths = [...mark.querySelectorAll("path")].map((path) => [
    path.getAttribute("class"),
    path.getAttribute("d"),
    path.getAttribute("transform"),
    path.getAttribute("fill"),
  ]);
  expect(paths).toEqual([
    ["mk-t", "M16,60 A44,44 0 0 1 104,60 Z", "translate(0 -18)", "currentColor"],
    ["mk-b", "M16,60 A44,44 0 0 0 104,60 Z", null, "currentColor"],
  ]);
  expect(mark.ownerDocument).toBe(document);
  expect(createLogoMark()).not.toBe(mark);
});
