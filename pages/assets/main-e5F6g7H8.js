// Interim main page: the frame's heading and status line until the full page is built.
import { createLogoMark } from "/assets/event-a1B2c3D4.js";

const mount = document.getElementById("app");
if (!(mount instanceof HTMLElement)) throw new Error("Tesmar mount point is missing");

const shell = document.createElement("main");
shell.className = "shell";
shell.setAttribute("aria-labelledby", "tesmar-title");
const header = document.createElement("header");
header.className = "shell-header";
const title = document.createElement("h1");
title.id = "tesmar-title";
title.className = "brand-lockup";
title.append(createLogoMark(), "Tesmar");
header.append(title);
const status = document.createElement("p");
status.className = "shell-status";
status.textContent = "关闭窗口后驻留托盘，复制视频链接会弹出下载询问";
shell.append(header, status);
mount.replaceChildren(shell);
