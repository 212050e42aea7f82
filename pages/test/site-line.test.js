import { expect, test } from "vitest";
import { shortenAtStart } from "../src/prompt/site-line.js";

const fitsIn = (characters) => (text) => Array.from(text).length <= characters;

// [case, text, characters that fit, shown]
test.each([
  ["a text that fits", "vimeo.com", 9, "vimeo.com"],
  ["one character too many", "vimeo.com", 8, "\u2026meo.com"],
  ["a long host", "www.youtube.com.attacker.example", 17, "\u2026attacker.example"],
  ["room for the ellipsis alone", "vimeo.com", 1, "\u2026"],
  ["no room at all", "vimeo.com", 0, "\u2026"],
  ["characters beyond the BMP kept whole", "a\u{1F600}\u{1F600}b", 3, "\u2026\u{1F600}b"],
])("%s: shortened at its start to what fits", (_, text, characters, shown) => {
  expect(shortenAtStart(text, fitsIn(characters))).toBe(shown);
});
