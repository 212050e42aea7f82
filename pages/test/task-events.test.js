import { beforeEach, expect, test, vi } from "vitest";
import { installPageBridge } from "./page-bridge.js";

let bridge;
let registerTaskHandler;
let unregisterTaskHandler;
beforeEach(async () => {
  bridge = installPageBridge();
  vi.resetModules(); // every case starts with a page that does not listen yet
  ({ registerTaskHandler, unregisterTaskHandler } = await import("../src/main/task-events.js"));
});

test("two tasks get their own handlers and the page listens to task-event once", async () => {
  const first = [];
  const second = [];
  registerTaskHandler("dl-7-1", (event) => first.push(event.type));
  registerTaskHandler("cz-7-2", (event) => second.push(event.type));
  expect(bridge.listenersOf("task-event")).toHaveLength(1);
  expect(bridge.listenersOf("task-event")[0].target).toEqual({ kind: "Any" });

  await bridge.emit("task-event", { type: "progress", id: "dl-7-1", ratio: 0.1 });
  await bridge.emit("task-event", { type: "done", id: "cz-7-2" });
  expect(first).toEqual(["progress"]);
  expect(second).toEqual(["done"]);
});

test.each([
  ["a task without a handler", { type: "state", id: "dl-9-9", state: "running" }],
  ["a payload without id", { type: "state" }],
  ["a payload that is not an object", "dl-7-1"],
  ["no payload", null],
])("an event of %s is dropped", async (_, payload) => {
  const seen = vi.fn();
  registerTaskHandler("dl-7-1", seen);
  await bridge.emit("task-event", payload);
  expect(seen).not.toHaveBeenCalled();
});

test("an unregistered task's later events are dropped; registering again replaces the handler", async () => {
  const old = vi.fn();
  const replacement = vi.fn();
  registerTaskHandler("dl-7-1", old);
  registerTaskHandler("dl-7-1", replacement);
  await bridge.emit("task-event", { type: "progress", id: "dl-7-1" });
  expect(old).not.toHaveBeenCalled();
  expect(replacement).toHaveBeenCalledWith({ type: "progress", id: "dl-7-1" });

  unregisterTaskHandler("dl-7-1");
  await bridge.emit("task-event", { type: "done", id: "dl-7-1" });
  expect(replacement).toHaveBeenCalledTimes(1);
  expect(bridge.listenersOf("task-event")).toHaveLength(1);
});
