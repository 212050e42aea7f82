// The Compress tab: pick a local video, see what the probe says about it, choose the encoding
// options and follow one compression at a time to its end.
import { invokeCommand } from "../shared/bridge.js";
import { FOLDER_PICKER, pickPath } from "../main/dialog.js";
import { makeButton, makeElement } from "../main/dom.js";
import { formatBytes, formatDuration, trimWhiteSpace } from "../main/formats.js";
import { createTaskControls } from "../main/task-controls.js";
import { createField, createProgressWidget, createSelect, createStatusLine, createTextInput } from "../main/widgets.js";

export const VIDEO_FILE_PICKER = Object.freeze({
  multiple: false,
  filters: [{ name: "视频", extensions: ["mp4", "mkv", "mov", "avi", "webm", "ts", "m4v"] }],
});

// Field label, request member and [label, value] choices, in the order of the option grid.
export const COMPRESS_OPTIONS = [
  ["视频编码", "codec", [["AV1 (LGPL 自建, libsvtav1)", "av1"]]],
  [
    "质量",
    "quality",
    [
      ["高 (更接近原片)", "high"],
      ["中 (均衡)", "medium"],
      ["低 (最小体积)", "low"],
    ],
  ],
  [
    "分辨率",
    "height",
    [
      ["保持原始分辨率", "0"],
      ["1080p", "1080"],
      ["720p", "720"],
      ["480p", "480"],
    ],
  ],
  [
    "画面比例",
    "aspect",
    [
      ["保持原始比例", "original"],
      ["16:9 (横屏)", "16:9"],
      ["9:16 (竖屏)", "9:16"],
      ["1:1 (方形)", "1:1"],
      ["4:3", "4:3"],
    ],
  ],
  [
    "封装格式",
    "container",
    [
      ["MP4", "mp4"],
      ["MKV", "mkv"],
    ],
  ],
];

// The probe box's line for a MediaInfo answer.
export function describeMediaInfo(info) {
  const { duration_seconds, width, height, size_bytes, video_codec, has_audio } = info ?? {};
  return [
    formatDuration(duration_seconds),
    `${width}×${height}`,
    formatBytes(size_bytes),
    video_codec,
    has_audio === true ? "含音频" : "无音频",
  ].join(" · ");
}

export function buildCompressView() {
  const fileInput = createTextInput("选择要压缩的视频…");
  const fileButton = makeButton("选择文件…", "button button-secondary");
  const probeBox = createStatusLine("probe-info");
  const selects = {};
  const optionGrid = makeElement("div", { className: "option-grid" });
  for (const [label, member, choices] of COMPRESS_OPTIONS) {
    selects[member] = createSelect(choices);
    optionGrid.append(createField(label, selects[member]));
  }
  const outputInput = createTextInput("输出目录 (留空 = 与源文件同目录)");
  const outputButton = makeButton("浏览…", "button button-secondary");
  const startButton = makeButton("开始压缩", "button button-primary");
  const cancelButton = makeButton("取消", "button button-secondary");
  const progress = createProgressWidget();
  const result = createStatusLine("result");
  const controls = createTaskControls({ startButton, cancelButton, showError: (text) => result.show(text, "error") });

  const view = makeElement(
    "div",
    { className: "view" },
    createField("视频文件", makeElement("div", { className: "field-row" }, fileInput, fileButton)),
    probeBox.element,
    optionGrid,
    createField("输出", makeElement("div", { className: "field-row" }, outputInput, outputButton)),
    makeElement("div", { className: "actions" }, startButton, cancelButton),
    progress.element,
    result.element,
  );

  const probeSelectedFile = () => {
    const path = trimWhiteSpace(fileInput.value);
    if (path === "") {
      probeBox.hide();
      return;
    }
    invokeCommand("probe_media", { path }).then(
      (info) => probeBox.show(describeMediaInfo(info), "ok"),
      (error) => probeBox.show(String(error), "error"),
    );
  };

  const { finishTask } = controls;

  const createTaskHandler = (id) => (event) => {
    switch (event.type) {
      case "progress":
        progress.setRatio(event.ratio);
        break;
      case "done":
        progress.setRatio(1, "完成");
        result.show(`已输出: ${event.path} (${formatBytes(event.bytes)})`, "ok");
        finishTask(id);
        break;
      case "error":
        progress.setText("失败");
        result.show(`${event.code}: ${event.hint}`, "error");
        finishTask(id);
        break;
      case "state":
        if (event.state !== "cancelled") break;
        progress.setText("已取消");
        finishTask(id);
        break;
      default:
        break;
    }
  };

  const startCompression = () => {
    const request = {
      input: trimWhiteSpace(fileInput.value),
      outputDir: trimWhiteSpace(outputInput.value),
      codec: selects.codec.value,
      quality: selects.quality.value,
      height: Number(selects.height.value),
      aspect: selects.aspect.value,
      container: selects.container.value,
    };
    result.hide();
    controls.start("start_compress", { request }, (id) => {
      progress.setRatio(0, "编码中…");
      return createTaskHandler(id);
    });
  };

  fileInput.addEventListener("change", probeSelectedFile);
  fileButton.addEventListener("click", () =>
    pickPath(VIDEO_FILE_PICKER, (path) => {
      fileInput.value = path;
      probeSelectedFile();
    }),
  );
  outputButton.addEventListener("click", () =>
    pickPath(FOLDER_PICKER, (path) => {
      outputInput.value = path;
    }),
  );
  startButton.addEventListener("click", startCompression);
  return view;
}
