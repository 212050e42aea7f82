// Builds an element: `attributes` are set as attributes except `className` and `text`
// (the text content, never parsed as markup); children are appended in order.
export function makeElement(tag, attributes = {}, ...children) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === "className") element.className = value;
    else if (name === "text") element.textContent = value;
    else element.setAttribute(name, value);
  }
  element.append(...children);
  return element;
}

export function makeButton(text, className) {
  return makeElement("button", { type: "button", className, text });
}
