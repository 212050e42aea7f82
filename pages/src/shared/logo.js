// The logo mark: a disc cut along its diameter, the upper half lifted.
const LOGO_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 -8 120 120" width="120" height="120" fill="none">' +
  '<path class="mk-t" d="M16,60 A44,44 0 0 1 104,60 Z" transform="translate(0 -18)" fill="currentColor"/>' +
  '<path class="mk-b" d="M16,60 A44,44 0 0 0 104,60 Z" fill="currentColor"/></svg>';

export function createLogoMark() {
  const svg = new DOMParser().parseFromString(LOGO_SVG, "image/svg+xml").documentElement;
  svg.classList.add("tesmar-mark");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("focusable", "false");
  // The style sheet sizes the mark.
  svg.removeAttribute("width");
  svg.removeAttribute("height");
  return document.importNode(svg, true);
}
