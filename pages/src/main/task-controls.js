// The start and cancel buttons of a tab that follows one task at a time: which task is the
// current one, starting it through a command, cancelling it, and freeing the buttons when it ends.
import { invokeCommand } from "../shared/bridge.js";
import { registerTaskHandler, unregisterTaskHandler } from "./task-events.js";

// `showError(text)` puts a failed start or cancel in the tab's result line.
export function createTaskControls({ startButton, cancelButton, showError }) {
  let currentTask = null;

  const reset = () => {
    currentTask = null;
    startButton.disabled = false;
    cancelButton.disabled = true;
  };
  // A task that ends after a failed cancel must not take over the controls of a newer one.
  const finishTask = (id) => {
    unregisterTaskHandler(id);
    if (currentTask === id) reset();
  };
  const fail = (error) => {
    showError(String(error));
    reset();
  };

  // `onStarted(id)` readies the view for the new task and returns the task's event handler.
  const start = (command, args, onStarted) => {
    startButton.disabled = true;
    invokeCommand(command, args).then((id) => {
      currentTask = id;
      cancelButton.disabled = false;
      registerTaskHandler(id, onStarted(id));
    }, fail);
  };

  // Success shows nothing: the task's "cancelled" state ends it. After a failure its handler
  // stays, so a task that goes on still reports.
  const cancel = () => {
    if (currentTask === null) return;
    cancelButton.disabled = true;
    invokeCommand("cancel_task", { id: currentTask }).catch(fail);
  };

  cancelButton.disabled = true;
  cancelButton.addEventListener("click", cancel);
  return { start, finishTask, reset, isIdle: () => currentTask === null && !startButton.disabled };
}
