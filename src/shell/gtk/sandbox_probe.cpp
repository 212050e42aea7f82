#include "shell/gtk/sandbox_probe.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"

namespace tesmar::shell::gtk {
namespace {

// The bubblewrap WebKit was built to run, and the namespaces it asks for its web process.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr std::chrono::seconds kProbeTimeLimit{10};

// WebKit's own switch: set to anything but "0", it runs its processes without the sandbox.
bool sandbox_turned_off() {
  const char* value = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
  return value != nullptr && std::strcmp(value, "0") != 0;
}

// Bubblewrap says why it failed on its last line.
std::string last_line(const std::string& text) {
  const auto end = text.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return {};
  const auto line_feed = text.find_last_of('\n', end);
  const auto start = line_feed == std::string::npos ? 0 : line_feed + 1;
  return text.substr(start, end + 1 - start);
}

Status run_probe() {
  platform::ProcessCommand command;
  command.program = kBubblewrap;
  command.args = {
      "--unshare-ipc", "--unshare-net", "--unshare-pid", "--unshare-uts", "--die-with-parent", "--ro-bind", "/", "/",
      "/usr/bin/true"};
  auto ran = platform::run_process_output(std::move(command), kProbeTimeLimit);
  if (!ran) return fail(std::string(kBubblewrap) + ": " + ran.error());
  if (ran->timed_out) return fail(std::string(kBubblewrap) + " did not finish within 10 s");
  if (ran->exit_code == 0) return {};
  const std::string said = last_line(ran->stderr_bytes);
  if (!said.empty()) return fail(said);
  return fail(std::string(kBubblewrap) + " ended with exit code " + std::to_string(ran->exit_code));
}

}  // namespace

SandboxProbe SandboxProbe::start() {
  if (sandbox_turned_off()) {
    std::promise<Status> nothing_to_probe;
    nothing_to_probe.set_value(Status{});
    return SandboxProbe(nothing_to_probe.get_future());
  }
  // Where no thread can be had, the probe runs when its verdict is asked for.
  return SandboxProbe(std::async(std::launch::async | std::launch::deferred, run_probe));
}

Status SandboxProbe::verdict() { return running_.get(); }

std::string sandbox_unavailable_text(const std::string& cause) {
  return "网页视图的沙箱无法在此系统上启动，Tesmar 无法显示窗口。\n"
         "原因: " +
         cause +
         "\n"
         "解决办法（任选其一）:\n"
         "1. 允许普通用户创建用户命名空间（user namespaces），例如由管理员执行 "
         "\"sysctl -w kernel.unprivileged_userns_clone=1\"，或把 user.max_user_namespaces 设为大于 0 的值；\n"
         "2. 自行承担风险，关闭沙箱启动: WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 tesmar";
}

}  // namespace tesmar::shell::gtk
