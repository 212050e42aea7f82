// The pages' side of the command and event bridge that the shell injects into every page.
const bridge = () => window.__TESMAR_INTERNALS__;

export function invokeCommand(command, args = {}, options) {
  return bridge().invoke(command, args, options);
}

function eventTarget(options) {
  const target = options?.target;
  if (typeof target === "string") return { kind: "AnyLabel", label: target };
  return target ?? { kind: "Any" };
}

export async function listenEvent(event, handler, options) {
  const callback = bridge().transformCallback(handler);
  const eventId = await invokeCommand("plugin:event|listen", { event, target: eventTarget(options), handler: callback });
  return async () => {
    bridge().unregisterCallback(callback);
    await invokeCommand("plugin:event|unlisten", { event, eventId });
  };
}
