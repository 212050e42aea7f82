// A site too long for its line loses its start, never its end: the end of a host names whoever
// runs it, so "youtube.com.watch-…-cdn.attacker.example" must not read as youtube.com.
const ELLIPSIS = "\u2026";

// The text when `fits` accepts it; otherwise "…" and the longest end of it that `fits` accepts.
export function shortenAtStart(text, fits) {
  if (fits(text)) return text;
  const characters = Array.from(text);
  // The fewest characters to drop from the start.
  let low = 1;
  let high = characters.length;
  while (low < high) {
    const middle = Math.floor((low + high) / 2);
    if (fits(ELLIPSIS + characters.slice(middle).join(""))) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return ELLIPSIS + characters.slice(low).join("");
}

// Shows a site in a one-line element, shortened at its start to the element's width; again
// whenever that width changes (the window's first showing lays the page out anew).
export function createSiteLine(element) {
  let site = "";
  const fit = () => {
    element.textContent = shortenAtStart(site, (candidate) => {
      element.textContent = candidate;
      return element.scrollWidth <= element.clientWidth;
    });
  };
  if (typeof ResizeObserver === "function") new ResizeObserver(fit).observe(element);
  return {
    show(text) {
      site = text;
      fit();
    },
  };
}
