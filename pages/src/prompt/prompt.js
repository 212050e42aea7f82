// Interim prompt page: shows the offered link until the full prompt is built.
import "./prompt.css";
import { invokeCommand, listenEvent } from "../shared/bridge.js";
import { createLogoMark } from "../shared/logo.js";

const mount = document.getElementById("prompt");
const card = document.createElement("section");
card.className = "clip-card";
card.hidden = true;
const head = document.createElement("div");
head.className = "clip-head";
head.append(createLogoMark());
const url = document.createElement("p");
url.className = "clip-url";
const ignore = document.createElement("button");
ignore.type = "button";
ignore.className = "clip-button";
ignore.textContent = "忽略";
card.append(head, url, ignore);
mount.replaceChildren(card);

let current = "";
const answer = (choice) => {
  card.hidden = true;
  invokeCommand("clipboard_prompt_choice", { choice, url: current }).catch(() => {});
};
ignore.addEventListener("click", () => answer("ignore"));
document.addEventListener("keydown", (event) => {
  if (event.key === "Escape") answer("ignore");
});
listenEvent("clipboard-url", (event) => {
  current = event.payload.url;
  url.textContent = current;
  card.hidden = false;
});
