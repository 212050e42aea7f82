// The shell's file and folder picker. The answer is the chosen path as a text; anything else
// means the user cancelled.
import { invokeCommand } from "../shared/bridge.js";

export const FOLDER_PICKER = Object.freeze({ directory: true, multiple: false });

export function openDialog(options) {
  return invokeCommand("plugin:dialog|open", { options: Object.freeze(options) });
}

// Hands a chosen path to `onPath`; a cancelled picker changes nothing, and its failures are not shown.
export function pickPath(options, onPath) {
  openDialog(options).then(
    (chosen) => {
      if (typeof chosen === "string") onPath(chosen);
    },
    () => {},
  );
}
