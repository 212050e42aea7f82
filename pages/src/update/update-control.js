// The header's update button and the banner below the status line. The page checks once,
// silently, a while after start and again on every click; an offered version turns the button
// into an install button and shows the banner. Checks and installs never overlap.
import { invokeCommand } from "../shared/bridge.js";
import { makeButton, makeElement } from "../main/dom.js";

export const AUTO_UPDATE_CHECK_DELAY = 3000;
export const NOT_CONFIGURED_TOOLTIP = "尚未接通发布服务器，目前请使用新版安装包升级。";
export const INSTALL_WARNING = "安装将退出应用，请先完成当前任务。";

// The version an answer offers, or null.
function offeredVersion({ configured, available, version }) {
  const offered = configured !== false && available === true && typeof version === "string" && version !== "";
  return offered ? version : null;
}

export function createUpdateControl() {
  const button = makeButton("检查更新", "update-button");
  button.dataset.ready = "";
  const banner = makeElement("p", { className: "update-banner" });
  banner.hidden = true;

  let checking = false;
  let installing = false;
  let autoCheckScheduled = false;
  let autoCheckTimer = null;
  let bannerInstallButton = null;

  const setUpdateButton = (text, ready, version) => {
    button.textContent = text;
    button.dataset.ready = ready ? "1" : "";
    if (typeof version === "string" && version !== "") button.dataset.version = version;
    else delete button.dataset.version;
  };
  const isReady = () => button.dataset.ready === "1";
  const forgetAutoCheck = () => {
    clearTimeout(autoCheckTimer);
    autoCheckTimer = null;
  };
  const setInstallButtonsDisabled = (disabled) => {
    button.disabled = disabled;
    if (bannerInstallButton) bannerInstallButton.disabled = disabled;
  };

  const installUpdate = () => {
    if (installing || checking || !isReady()) return;
    const version = button.dataset.version ?? "";
    installing = true;
    setInstallButtonsDisabled(true);
    setUpdateButton("正在更新…", true, version);
    // The native side ends the application once the installer runs, so success is rarely heard.
    invokeCommand("install_update").then(
      () => setUpdateButton("安装程序已启动，请等待重启", false),
      () => {
        setUpdateButton("更新失败，请重试", true, version);
        installing = false;
        setInstallButtonsDisabled(false);
      },
    );
  };

  const showBanner = ({ version, notes }) => {
    const install = makeButton("立即更新", "update-banner-action button-primary");
    const later = makeButton("稍后", "update-banner-action button-secondary");
    install.addEventListener("click", installUpdate);
    later.addEventListener("click", () => {
      banner.hidden = true;
    });
    banner.replaceChildren(
      makeElement("span", { className: "update-banner-text", text: `发现新版本 ${version}` }),
      makeElement("span", { className: "update-banner-notes", text: typeof notes === "string" ? notes : "" }),
      makeElement("span", { className: "update-banner-warning", text: INSTALL_WARNING }),
      install,
      later,
    );
    bannerInstallButton = install;
    banner.hidden = false;
  };

  const offer = (status) => {
    const version = offeredVersion(status);
    setUpdateButton(`更新到 ${version}`, true, version);
    showBanner(status);
  };

  const showManualAnswer = (status) => {
    if (status.configured === false) {
      setUpdateButton("更新服务未配置", false);
      button.title = NOT_CONFIGURED_TOOLTIP;
    } else if (offeredVersion(status) !== null) {
      offer(status);
    } else {
      setUpdateButton(`已是最新 ${typeof status.currentVersion === "string" ? status.currentVersion : ""}`, false);
    }
  };

  const runUpdateCheck = (mode) => {
    if (checking || installing) return;
    checking = true;
    forgetAutoCheck();
    const manual = mode === "manual";
    if (manual) {
      button.disabled = true;
      setUpdateButton("正在检查…", false);
    }
    const settle = () => {
      checking = false;
      if (manual) button.disabled = false;
    };
    invokeCommand("check_for_update").then(
      (answer) => {
        const status = answer !== null && typeof answer === "object" ? answer : {};
        if (manual) showManualAnswer(status);
        else if (offeredVersion(status) !== null) offer(status);
        settle();
      },
      () => {
        if (manual) setUpdateButton("暂时无法检查", false);
        settle();
      },
    );
  };

  const scheduleAutoCheck = () => {
    if (autoCheckScheduled) return;
    autoCheckScheduled = true;
    autoCheckTimer = setTimeout(() => {
      autoCheckTimer = null;
      runUpdateCheck("auto");
    }, AUTO_UPDATE_CHECK_DELAY);
  };

  button.addEventListener("click", () => {
    if (checking || installing) return;
    forgetAutoCheck();
    if (isReady()) installUpdate();
    else runUpdateCheck("manual");
  });

  return { button, banner, scheduleAutoCheck };
}
