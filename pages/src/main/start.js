// Start-up of the main page. The tabs and the header's update control are listed here; each
// tab's view is built before the frame, in tab order.
import { buildCompressView } from "../compress/compress-view.js";
import { buildDownloadView } from "../download/download-view.js";
import { createUpdateControl } from "../update/update-control.js";
import { buildShell } from "./shell.js";

export function startMainPage() {
  const mount = document.getElementById("app");
  if (!(mount instanceof HTMLElement)) throw new Error("Tesmar mount point is missing");
  const tabs = [
    { key: "download", label: "下载", view: buildDownloadView() },
    { key: "compress", label: "压缩", view: buildCompressView() },
  ];
  mount.replaceChildren(buildShell({ tabs, update: createUpdateControl() }));
}
