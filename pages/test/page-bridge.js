// The shell's bridge as the pages see it, for page tests in jsdom: every call is recorded and
// waits for the test to answer it; listeners are registered at once and events reach them.
export function installPageBridge() {
  const calls = [];
  const callbacks = new Map();
  const listeners = [];
  let nextId = 1;
  window.__TESMAR_INTERNALS__ = {
    invoke(command, args, options) {
      return new Promise((resolve, reject) => {
        const call = { command, args, options, resolve, reject, settled: false };
        calls.push(call);
        if (command === "plugin:event|listen") {
          listeners.push(args);
          call.settled = true;
          call.answer = nextId++;
          resolve(call.answer);
        }
      });
    },
    transformCallback(callback) {
      const id = nextId++;
      callbacks.set(id, callback);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };

  const pending = (command) => {
    const call = calls.find((c) => c.command === command && !c.settled);
    if (!call) throw new Error(`no pending call of ${command}`);
    call.settled = true;
    return call;
  };
  return {
    calls,
    // Command names in call order; listen calls show as "listen:<event>".
    order: () => calls.map((c) => (c.command === "plugin:event|listen" ? `listen:${c.args.event}` : c.command)),
    callsOf: (command) => calls.filter((c) => c.command === command),
    listenersOf: (event) => listeners.filter((l) => l.event === event),
    answer(command, value) {
      pending(command).resolve(value);
      return settle();
    },
    fail(command, error) {
      pending(command).reject(error);
      return settle();
    },
    emit(event, payload) {
      for (const listener of listeners) {
        if (listener.event === event) callbacks.get(listener.handler)?.({ event, id: 0, payload });
      }
      return settle();
    },
  };
}

// Lets pending promise callbacks run; also under fake timers, which leave setImmediate alone.
export const FAKE_TIMERS = Object.freeze({ toFake: ["setTimeout", "clearTimeout"] });
export function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}
