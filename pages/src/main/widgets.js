// Form pieces and the progress widget shared by the tabs.
import { makeElement } from "./dom.js";
import { percentOf } from "./formats.js";

export function createField(labelText, control) {
  return makeElement("label", { className: "field" }, makeElement("span", { className: "field-label", text: labelText }), control);
}

// `choices`: [label, value] pairs; the first is selected.
export function createSelect(choices) {
  const select = makeElement("select", { className: "input" });
  for (const [label, value] of choices) select.append(new Option(label, value));
  select.selectedIndex = 0;
  return select;
}

export function createTextInput(placeholder, type = "text") {
  return makeElement("input", { type, className: "input", placeholder, spellcheck: "false" });
}

// A line that stays hidden until it has something to say; its `data-state` colours it.
export function createStatusLine(className) {
  const element = makeElement("p", { className });
  element.hidden = true;
  const show = (text, state) => {
    element.textContent = text;
    element.dataset.state = state;
    element.hidden = false;
  };
  const hide = () => {
    element.hidden = true;
  };
  return { element, show, hide };
}

export function createProgressWidget() {
  const fill = makeElement("div", { className: "progress-fill" });
  const bar = makeElement(
    "div",
    { className: "progress-bar", role: "progressbar", "aria-valuemin": "0", "aria-valuemax": "100" },
    fill,
  );
  const text = makeElement("p", { className: "progress-text", role: "status", text: "空闲" });
  const element = makeElement("div", { className: "progress" }, bar, text);

  const setText = (value) => {
    text.textContent = value;
  };
  const setRatio = (ratio, label) => {
    const percent = percentOf(ratio);
    fill.style.width = `${percent}%`;
    bar.setAttribute("aria-valuenow", String(percent));
    setText(label ?? `${percent}%`);
  };
  return { element, setRatio, setText };
}
