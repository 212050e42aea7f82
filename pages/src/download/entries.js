// Download results as the Download tab shows them: file names, times, speeds and the
// normalised history entry.
import { formatBytes, twoDigits } from "../main/formats.js";

export const UNTITLED = "未命名";

export function fileNameOf(path) {
  const last = path.replaceAll("\\", "/").split("/").pop();
  return last === "" ? path : last;
}

// The file name without its last extension (a full stop followed by something).
export function fileStemOf(path) {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf(".");
  return dot >= 0 && dot < name.length - 1 ? name.slice(0, dot) : name;
}

export function formatFinishedTime(seconds) {
  if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds <= 0) return "—";
  const time = new Date(seconds * 1000);
  if (Number.isNaN(time.getTime())) return "—";
  const date = `${time.getFullYear()}-${twoDigits(time.getMonth() + 1)}-${twoDigits(time.getDate())}`;
  return `${date} ${twoDigits(time.getHours())}:${twoDigits(time.getMinutes())}`;
}

export function formatSpeed(bytesPerSecond) {
  return `${formatBytes(bytesPerSecond)}/s`;
}

const textOf = (value) => (typeof value === "string" ? value : "");
const timeOf = (value) => (typeof value === "number" ? value : 0);

// Whatever the native side sent, an entry with every member of the right type.
export function normalizeHistoryEntry(source, path = "") {
  const from = source !== null && typeof source === "object" ? source : {};
  const entry = {
    title: textOf(from.title),
    webpageUrl: textOf(from.webpageUrl),
    thumbnailPath: textOf(from.thumbnailPath),
    thumbnailDataUrl: textOf(from.thumbnailDataUrl),
    startedAt: timeOf(from.startedAt),
    finishedAt: timeOf(from.finishedAt),
    path,
  };
  if (entry.title === "") entry.title = fileStemOf(path) || UNTITLED;
  return entry;
}
