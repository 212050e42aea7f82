/*
 * Builds the page's half of the bridge and the scripts that talk to it. bridge_init_script puts
 * the window label into the injected script, which defines window.__TESMAR_INTERNALS__ once per
 * document. bridge_answer_script and bridge_callback_script produce calls to its answer and
 * runCallback methods. Each of those calls carries the doc value of the calling document, so a
 * page loaded since then ignores it.
 */
#include "shell/gtk/bridge_script.h"

#include <cstdint>

#include "json/json_text.h"

namespace tesmar::shell::gtk {
namespace {

// Calls travel as {doc, id, cmd, payload} or {doc, id, cmd, bytes: Base64}; answers come back
// through `answer`, events through `runCallback`. `doc` is drawn afresh for every document, and
// answers or events meant for an earlier document of the view are ignored. The object is frozen so
// pages cannot swap it.
constexpr std::string_view kScript = R"JS((() => {
  if (window.__TESMAR_INTERNALS__) return;
  const pending = new Map();
  const callbacks = new Map();
  let nextId = 1;
  const doc = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16).padStart(8, "0")).join("");
  const post = (message) => window.webkit.messageHandlers.tesmar.postMessage(JSON.stringify(message));
  const toBase64 = (bytes) => {
    let text = "";
    for (const byte of bytes) text += String.fromCharCode(byte);
    return btoa(text);
  };
  const internals = {
    metadata: Object.freeze({ currentWindow: Object.freeze({ label: __LABEL__ }) }),
    invoke(cmd, args = {}, options) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        const message = { doc, id, cmd };
        if (args instanceof ArrayBuffer) message.bytes = toBase64(new Uint8Array(args));
        else if (ArrayBuffer.isView(args)) message.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
        else message.payload = args;
        post(message);
      });
    },
    transformCallback(callback, once = false) {
      const id = nextId++;
      callbacks.set(id, (data) => {
        if (once) callbacks.delete(id);
        return callback && callback(data);
      });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    runCallback(toDoc, id, data) {
      const callback = toDoc === doc ? callbacks.get(id) : undefined;
      if (callback) callback(data);
    },
    answer(toDoc, id, ok, value) {
      const call = toDoc === doc ? pending.get(id) : undefined;
      if (!call) return;
      pending.delete(id);
      (ok ? call.resolve : call.reject)(value);
    },
  };
  Object.defineProperty(window, "__TESMAR_INTERNALS__", { value: Object.freeze(internals) });
})();
)JS";

}  // namespace

// Only the first __LABEL__ is replaced, and by a JSON-quoted string, so a label with quotes or
// backslashes stays one JavaScript string literal: the label main becomes "main".
std::string bridge_init_script(std::string_view window_label) {
  std::string script(kScript);
  const std::string placeholder = "__LABEL__";
  script.replace(script.find(placeholder), placeholder.size(), json::quote(std::string(window_label)));
  return script;
}

// json_value is pasted in unchanged as a JavaScript expression, so it must be JSON text. The id is
// written as a bare decimal number, matching the numeric keys of the page's pending map, and
// settling a call removes it there.
std::string bridge_answer_script(const BridgeCallAddress& to, bool success, std::string_view json_value) {
  return "window.__TESMAR_INTERNALS__.answer(" + json::quote(to.document) + "," + std::to_string(to.id) + "," +
         (success ? "true" : "false") + "," + std::string(json_value) + ");";
}

// Built the same way as an answer; the page looks handler up only when document equals its own
// doc, and a callback registered as once removes itself on its first call.
std::string bridge_callback_script(std::string_view document, std::uint64_t handler, std::string_view json_value) {
  return "window.__TESMAR_INTERNALS__.runCallback(" + json::quote(document) + "," + std::to_string(handler) + "," +
         std::string(json_value) + ");";
}

}  // namespace tesmar::shell::gtk
