// The prompt's card: head with the logo and the close button, the link's site and path, the
// answer buttons, the error line and the timer bar. Built hidden.
import { createLogoMark } from "../shared/logo.js";

const SVG_NS = "http://www.w3.org/2000/svg";

// Text, choice sent and class of each answer button, in order.
export const ANSWER_BUTTONS = [
  ["下载", "video", "clip-button clip-primary"],
  ["忽略", "ignore", "clip-button"],
  ["选项…", "options", "clip-button clip-options"],
];

function element(tag, className, text) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

function closeCross() {
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("viewBox", "0 0 12 12");
  svg.setAttribute("aria-hidden", "true");
  const path = document.createElementNS(SVG_NS, "path");
  path.setAttribute("d", "m3 3 6 6m0-6-6 6");
  svg.append(path);
  return svg;
}

export function createPromptCard() {
  const close = element("button", "clip-close");
  close.type = "button";
  close.setAttribute("aria-label", "关闭提示");
  close.title = "关闭提示（小窗内可按 Esc）";
  close.append(element("span", "", "esc"), closeCross());

  const answers = ANSWER_BUTTONS.map(([text, choice, className]) => {
    const button = element("button", className, text);
    button.type = "button";
    return { button, choice };
  });
  const site = element("h1", "clip-site");
  const path = element("p", "clip-url");
  const error = element("p", "clip-error");
  error.setAttribute("role", "status");
  error.hidden = true;
  const timer = element("span", "clip-timer");
  timer.setAttribute("aria-hidden", "true");

  const card = element("section", "clip-card");
  card.setAttribute("aria-label", "Tesmar 剪贴板建议");
  card.hidden = true;
  const head = element("div", "clip-head");
  head.append(createLogoMark(), element("span", "clip-eyebrow", "检测到链接"), close);
  const actions = element("div", "clip-actions");
  actions.append(...answers.map(({ button }) => button));
  card.append(head, site, path, actions, error, timer);
  return { card, close, answers, site, path, error, timer };
}
