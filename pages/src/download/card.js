// One history card: thumbnail (or the logo mark), title, link, file and time, and the
// buttons that open the file or its folder.
import { invokeCommand } from "../shared/bridge.js";
import { createLogoMark } from "../shared/logo.js";
import { makeButton, makeElement } from "../main/dom.js";
import { fileNameOf, formatFinishedTime } from "./entries.js";

// Only still pictures the web view draws safely; anything else shows the logo mark.
const THUMBNAIL_DATA_URL = /^data:image\/(jpeg|png|webp);base64,/;

export function isShownThumbnail(dataUrl) {
  return THUMBNAIL_DATA_URL.test(dataUrl);
}

export function createDownloadCard() {
  const image = makeElement("img", { alt: "" });
  image.hidden = true;
  const mark = createLogoMark();
  mark.classList.add("download-card-mark");
  const showMark = () => {
    image.removeAttribute("src");
    image.hidden = true;
    mark.toggleAttribute("hidden", false); // an SVG element has no `hidden` property
  };
  image.addEventListener("error", showMark);

  const title = makeElement("h2", { className: "download-card-title" });
  const link = makeElement("p", { className: "download-card-link" });
  const meta = makeElement("p", { className: "download-card-meta" });
  const openFile = makeButton("打开文件", "button button-secondary");
  const openFolder = makeButton("打开目录", "button button-secondary");
  const element = makeElement(
    "article",
    { className: "download-card", "aria-label": "下载结果" },
    makeElement("div", { className: "download-card-thumb" }, image, mark),
    makeElement(
      "div",
      { className: "download-card-body" },
      title,
      link,
      meta,
      makeElement("div", { className: "download-card-actions" }, openFile, openFolder),
    ),
  );
  element.hidden = true;

  let path = "";
  const reveal = (parent) => {
    if (path === "") return;
    invokeCommand("reveal_path", { path, parent }).catch(() => {});
  };
  openFile.addEventListener("click", () => reveal(false));
  openFolder.addEventListener("click", () => reveal(true));

  const show = (entry) => {
    path = entry.path;
    title.textContent = entry.title;
    link.textContent = entry.webpageUrl;
    link.title = entry.webpageUrl;
    const time = formatFinishedTime(entry.finishedAt !== 0 ? entry.finishedAt : entry.startedAt);
    meta.textContent = `${fileNameOf(entry.path)} · ${time}`;
    if (isShownThumbnail(entry.thumbnailDataUrl)) {
      image.src = entry.thumbnailDataUrl;
      image.hidden = false;
      mark.toggleAttribute("hidden", true);
    } else {
      showMark();
    }
    element.hidden = false;
  };
  return { element, show };
}
