// Routes every "task-event" to the handler of its task. The page listens once, at the first
// registration; events of tasks without a handler are dropped.
import { listenEvent } from "../shared/bridge.js";

const taskHandlers = new Map();
let listening = false;

function dispatchTaskEvent(event) {
  const payload = event?.payload;
  if (payload === null || typeof payload !== "object") return;
  taskHandlers.get(payload.id)?.(payload);
}

export function registerTaskHandler(id, handler) {
  taskHandlers.set(id, handler);
  if (listening) return;
  listening = true;
  listenEvent("task-event", dispatchTaskEvent);
}

export function unregisterTaskHandler(id) {
  taskHandlers.delete(id);
}
