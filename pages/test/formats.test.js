import { describe, expect, test } from "vitest";
import { formatBytes, formatDuration, percentOf, trimWhiteSpace } from "../src/main/formats.js";
import {
  fileNameOf,
  fileStemOf,
  formatFinishedTime,
  formatSpeed,
  normalizeHistoryEntry,
} from "../src/download/entries.js";

// The page's own time zone; one without summer time keeps the expected values fixed.
process.env.TZ = "Asia/Shanghai";

describe("formatBytes gives bytes, KiB, MiB or GiB", () => {
  test.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [512.5, "512.5 B"],
    [1024, "1 KiB"],
    [1536, "2 KiB"],
    [1048575, "1024 KiB"],
    [1048576, "1.0 MiB"],
    [1572864, "1.5 MiB"],
    [52428800, "50.0 MiB"],
    [1073741824, "1.00 GiB"],
    [1610612736, "1.50 GiB"],
    [3221225472, "3.00 GiB"],
  ])("%s bytes -> %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe("formatDuration gives mm:ss, or h:mm:ss from an hour on", () => {
  test.each([
    [0, "00:00"],
    [-5, "00:00"],
    [59.5, "01:00"],
    [61.4, "01:01"],
    [75, "01:15"],
    [125.4, "02:05"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [3725, "1:02:05"],
    [36000, "10:00:00"],
    [Number.NaN, "00:00"],
  ])("%s s -> %s", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe("percentOf holds the fraction to 0..100", () => {
  test.each([
    [0.423, 42],
    [0.5, 50],
    [1.2, 100],
    [-0.5, 0],
    [null, 0],
    [undefined, 0],
    ["0.5", 0],
  ])("%s -> %s", (ratio, percent) => {
    expect(percentOf(ratio)).toBe(percent);
  });
});

describe("trimWhiteSpace removes Unicode White_Space at both ends only", () => {
  test.each([
    ["  https://e.com/v \n", "https://e.com/v"],
    ["\u3000\u00a0/home/u\u2003\u0085", "/home/u"],
    ["\t\u000b\u000c\r\u1680\u2028\u2029\u202f\u205fx\u200a", "x"],
    ["a b\u3000c", "a b\u3000c"],
    ["\ufeffx\u200b", "\ufeffx\u200b"],
    ["   ", ""],
    ["", ""],
  ])("%j -> %j", (text, trimmed) => {
    expect(trimWhiteSpace(text)).toBe(trimmed);
  });
});

test("formatSpeed is formatBytes per second", () => {
  expect(formatSpeed(1572864)).toBe("1.5 MiB/s");
  expect(formatSpeed(900)).toBe("900 B/s");
});

describe("fileNameOf takes the last piece of a path with either separator", () => {
  test.each([
    ["/home/u/Downloads/Clip.mp4", "Clip.mp4"],
    ["C:\\Users\\u\\Downloads\\Clip.mp4", "Clip.mp4"],
    ["C:\\Users/u\\mixed/Clip.mp4", "Clip.mp4"],
    ["Clip.mp4", "Clip.mp4"],
    ["/home/u/Downloads/", "/home/u/Downloads/"],
    ["", ""],
  ])("%s -> %s", (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });
});

describe("fileStemOf drops the last extension only when something follows the full stop", () => {
  test.each([
    ["/d/Clip.mp4", "Clip"],
    ["/d/archive.tar.gz", "archive.tar"],
    ["/d/no-extension", "no-extension"],
    ["/d/ends-with.", "ends-with."],
    ["/d/.hidden", ""],
  ])("%s -> %s", (path, stem) => {
    expect(fileStemOf(path)).toBe(stem);
  });
});

describe("formatFinishedTime shows the local date and time, or a dash", () => {
  test.each([
    [1741309500, "2025-03-07 09:05"],
    [1741309500.9, "2025-03-07 09:05"],
    [1, "1970-01-01 08:00"],
    [1704038400, "2024-01-01 00:00"],
    [0, "—"],
    [-1, "—"],
    [Number.NaN, "—"],
    [Number.POSITIVE_INFINITY, "—"],
    [1e300, "—"],
    ["1741309500", "—"],
    [null, "—"],
  ])("%s -> %s", (seconds, text) => {
    expect(formatFinishedTime(seconds)).toBe(text);
  });
});

describe("normalizeHistoryEntry keeps members of the right type and falls back for the rest", () => {
  const full = {
    title: "Song",
    webpageUrl: "https://example.com/v",
    thumbnailPath: "/meta/t.jpg",
    thumbnailDataUrl: "data:image/jpeg;base64,AAAA",
    startedAt: 100,
    finishedAt: 200,
  };
  test.each([
    ["every member present", full, "/d/Clip.mp4", { ...full, path: "/d/Clip.mp4" }],
    [
      "wrong-typed members",
      { title: 5, webpageUrl: null, thumbnailPath: {}, thumbnailDataUrl: ["x"], startedAt: "100", finishedAt: true },
      "/d/Clip.mp4",
      { title: "Clip", webpageUrl: "", thumbnailPath: "", thumbnailDataUrl: "", startedAt: 0, finishedAt: 0, path: "/d/Clip.mp4" },
    ],
    [
      "no members, a path without extension",
      {},
      "/d/Clip",
      { title: "Clip", webpageUrl: "", thumbnailPath: "", thumbnailDataUrl: "", startedAt: 0, finishedAt: 0, path: "/d/Clip" },
    ],
    [
      "no title and no path",
      {},
      undefined,
      { title: "未命名", webpageUrl: "", thumbnailPath: "", thumbnailDataUrl: "", startedAt: 0, finishedAt: 0, path: "" },
    ],
    [
      "not an object",
      null,
      "C:\\v\\Talk.webm",
      { title: "Talk", webpageUrl: "", thumbnailPath: "", thumbnailDataUrl: "", startedAt: 0, finishedAt: 0, path: "C:\\v\\Talk.webm" },
    ],
  ])("%s", (_, source, path, entry) => {
    expect(normalizeHistoryEntry(source, path)).toEqual(entry);
  });
});
