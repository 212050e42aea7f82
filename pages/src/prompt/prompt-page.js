// The clipboard prompt: shows each offered link's site and path and sends the user's answer with
// the link as it read it, so what is fetched is what was shown. Without an answer within the
// timeout the link is ignored; a link it cannot show is ignored at once, as the native side shows
// the window for every link it sends. A newer link replaces the card's state at once; a late
// answer to an older link then changes nothing.
import { invokeCommand, listenEvent } from "../shared/bridge.js";
import { createPromptCard } from "./prompt-card.js";
import { createSiteLine } from "./site-line.js";

export const PROMPT_TIMEOUT_MS = 8000;
export const ANSWER_FAILED_TEXT = "未能处理，请重试或关闭提示。";

// Site and path lines of a link and the link as the page reads it, or null for a link the
// prompt does not offer. A port the scheme does not imply is part of the site: it is another
// service than the host's web site.
export function describeLink(text) {
  if (typeof text !== "string") return null;
  let url;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" && url.protocol !== "http:") return null;
  const port = url.port === "" ? "" : `:${url.port}`;
  return { site: url.hostname.replace(/^www\./, "") + port, path: url.pathname || "/", href: url.href };
}

export function startPromptPage() {
  const mount = document.getElementById("prompt");
  if (!(mount instanceof HTMLElement)) throw new Error("clipboard prompt mount point is missing");
  const ui = createPromptCard();
  const siteLine = createSiteLine(ui.site);
  const buttons = [ui.close, ...ui.answers.map(({ button }) => button)];

  let currentLink = "";
  let generation = 0;
  let pending = false;
  let timer = null;

  const setButtonsEnabled = (enabled) => {
    for (const button of buttons) button.disabled = !enabled;
  };
  const cancelTimer = () => {
    clearTimeout(timer);
    timer = null;
  };

  const choose = (choice) => {
    if (pending || currentLink === "") return;
    pending = true;
    cancelTimer();
    const noted = generation;
    const link = currentLink;
    setButtonsEnabled(false);
    const settle = (onCurrent) => () => {
      if (generation !== noted) return;
      onCurrent();
      pending = false;
      setButtonsEnabled(true);
    };
    invokeCommand("clipboard_prompt_choice", { choice, url: link }).then(
      settle(() => {
        ui.card.hidden = true;
        currentLink = "";
      }),
      settle(() => {
        ui.error.textContent = ANSWER_FAILED_TEXT;
        ui.error.hidden = false;
      }),
    );
  };

  // Shows the card and starts its entrance and the timer bar again from the beginning.
  const replayAnimations = () => {
    ui.card.hidden = false;
    ui.card.classList.remove("is-visible");
    ui.timer.style.animation = "none";
    void ui.card.offsetWidth;
    ui.card.classList.add("is-visible");
    ui.timer.style.animation = `prompt-timeout ${PROMPT_TIMEOUT_MS / 1000}s linear both`;
  };

  // A link the card cannot show replaces the one it showed, and the window is let go at once.
  const ignoreUnshowable = (text) => {
    currentLink = "";
    ui.card.hidden = true;
    // Should this fail too, the native side hides the window by itself a little later.
    invokeCommand("clipboard_prompt_choice", { choice: "ignore", url: typeof text === "string" ? text : "" }).catch(
      () => {},
    );
  };

  const offerLink = (event) => {
    const text = event?.payload?.url;
    const lines = describeLink(text);
    generation += 1;
    pending = false;
    cancelTimer();
    if (lines === null) {
      ignoreUnshowable(text);
      return;
    }
    currentLink = lines.href;
    ui.error.hidden = true;
    ui.path.textContent = lines.path;
    replayAnimations();
    siteLine.show(lines.site); // measured on the card as shown
    setButtonsEnabled(true);
    timer = setTimeout(() => choose("ignore"), PROMPT_TIMEOUT_MS);
  };

  for (const { button, choice } of ui.answers) button.addEventListener("click", () => choose(choice));
  ui.close.addEventListener("click", () => choose("ignore"));
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    choose("ignore");
  });
  mount.replaceChildren(ui.card);
  listenEvent("clipboard-url", offerLink);
}
