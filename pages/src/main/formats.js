// Number formats shared by the tabs.
const KIB = 1024;
const MIB = 1024 * 1024;
const GIB = 1024 * 1024 * 1024;

export function formatBytes(n) {
  if (n >= GIB) return `${(n / GIB).toFixed(2)} GiB`;
  if (n >= MIB) return `${(n / MIB).toFixed(1)} MiB`;
  if (n >= KIB) return `${(n / KIB).toFixed(0)} KiB`;
  return `${n} B`;
}

export const twoDigits = (value) => String(value).padStart(2, "0");

export function formatDuration(seconds) {
  const rounded = Math.round(seconds);
  const total = Number.isFinite(rounded) ? Math.max(0, rounded) : 0;
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const rest = `${twoDigits(minutes)}:${twoDigits(total % 60)}`;
  return hours > 0 ? `${hours}:${rest}` : rest;
}

// A fraction done as a whole percentage, held to 0..100; anything but a number counts as 0.
export function percentOf(ratio) {
  const fraction = typeof ratio === "number" && Number.isFinite(ratio) ? ratio : 0;
  return Math.round(Math.min(1, Math.max(0, fraction)) * 100);
}

// Unicode White_Space at both ends, as the native side trims (JavaScript's own trim also takes
// U+FEFF and leaves U+0085).
const WHITE_SPACE = String.raw`[\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]`;
const EDGE_WHITE_SPACE = new RegExp(`^${WHITE_SPACE}+|${WHITE_SPACE}+$`, "g");

export function trimWhiteSpace(text) {
  return text.replace(EDGE_WHITE_SPACE, "");
}
