/*
 * Carries out the two update commands the pages call and turns a check's result into JSON text.
 * Both commands run the chain from updater.h: preset a builder from the application, build the
 * updater, ask the feed, and, to install, download, verify and install the package. A check may
 * point the feed at a local address for that one call. An install asks the configured feed again
 * rather than reusing an earlier offer.
 */
#include "updater/update_commands.h"

#include <cstdio>

#include "json/json_text.h"
#include "platform/update_service.h"
#include "updater/updater.h"
#include "util/text.h"

namespace tesmar::updater {
namespace {

// Both prefixes are exactly 17 characters long, so one fixed-size head of the trimmed text can be
// compared against either of them.
constexpr std::string_view kLocalHttpPrefixes[] = {"http://127.0.0.1:", "http://localhost:"};
constexpr std::size_t kLocalPrefixSize = 17;

bool is_local_endpoint(std::string_view trimmed) {
  if (trimmed.size() < kLocalPrefixSize) return false;
  const std::string_view head = trimmed.substr(0, kLocalPrefixSize);
  return head == kLocalHttpPrefixes[0] || head == kLocalHttpPrefixes[1];
}

// An absent value is written as the JSON literal null rather than as an empty string.
void append_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    json::append_quoted(out, *text);
  } else {
    out += "null";
  }
}

}  // namespace

// Only the shape of the settings is checked here; entries that are not usable URLs pass and are
// refused later by build_updater.
bool updater_is_configured(const shell::AppHandle& app) {
  const nlohmann::json& settings = app->context().facility_settings;
  if (!settings.is_object()) return false;
  const auto updater = settings.find("updater");
  if (updater == settings.end() || !updater->is_object()) return false;
  const auto endpoints = updater->find("endpoints");
  return endpoints != updater->end() && endpoints->is_array() && !endpoints->empty();
}

Result<UpdateStatus> check_for_update_command(const shell::AppHandle& app, const std::optional<std::string>& endpoint) {
  UpdateStatus status;
  status.current_version = current_version_text(app->context());
  // Without an override and without configured endpoints the answer is a status with configured
  // false and no error, carrying only the current version.
  if (!endpoint && !updater_is_configured(app)) return status;

  UpdaterBuilder builder = updater_builder(app);
  if (endpoint) {
    if (!is_local_endpoint(text::trim(*endpoint))) return fail("只能覆盖为本机 127.0.0.1 / localhost 更新源");
    auto url = parse_url(*endpoint);
    if (!url) return fail("更新源无效: " + url.error());
    if (Status replaced = set_update_endpoints(builder, {*url}); !replaced) {
      return fail("无法设置更新源: " + replaced.error());
    }
  }
  auto updater = build_updater(std::move(builder));
  if (!updater) return fail("无法启动更新检查: " + updater.error());
  auto offer = check_update_feed(*updater);
  if (!offer) return fail("暂时无法检查: " + offer.error());

  // configured is set only after a feed was built and asked successfully; every failure above
  // returns an error instead of a status.
  status.configured = true;
  if (*offer) {
    status.available = true;
    status.version = (*offer)->version_text;
    status.notes = (*offer)->notes;
  }
  return status;
}

namespace {

Status install_update(const shell::AppHandle& app) {
  if (!updater_is_configured(app)) return fail("更新服务未配置，请使用新版安装包升级");
  auto updater = build_updater(updater_builder(app));
  if (!updater) return fail("无法启动更新: " + updater.error());
  auto offer = check_update_feed(*updater);
  if (!offer) return fail("暂时无法检查: " + offer.error());
  // No newer version counts as a failure here, whereas the check reports it as a status with
  // available false.
  if (!*offer) return fail("已是最新版本");
  const UpdateOffer& update = **offer;
  // A copy from the Debian package is updated by the update service, asked before the download,
  // which would otherwise be fetched for nothing.
  if (updater->target.bundle_type == "deb") {
    if (Status reachable = platform::check_update_service_reachable(); !reachable) {
      return fail("无法安装更新: " + reachable.error());
    }
  }
  auto package = download_update_package(*updater, update);
  if (!package) return fail("无法安装更新: " + package.error());
  if (Status verified = verify_update_signature(*updater, update, *package); !verified) {
    return fail("无法安装更新: " + verified.error());
  }
  if (Status installed = install_update_package(*updater, update, std::move(*package)); !installed) {
    return fail("无法安装更新: " + installed.error());
  }
  return {};
}

}  // namespace

Status install_update_command(const shell::AppHandle& app) {
  Status installed = install_update(app);
  // Whoever started the application from a terminal, or reads the journal, can tell a dismissed
  // dialog from a missing polkit or system bus.
  if (!installed) std::fprintf(stderr, "[updater] install_update failed: %s\n", installed.error().c_str());
  return installed;
}

std::string serialize_update_status(const UpdateStatus& status) {
  std::string out = "{\"configured\":";
  out += status.configured ? "true" : "false";
  out += ",\"available\":";
  out += status.available ? "true" : "false";
  out += ",\"currentVersion\":";
  json::append_quoted(out, status.current_version);
  out += ",\"version\":";
  append_optional_text(out, status.version);
  out += ",\"notes\":";
  append_optional_text(out, status.notes);
  out += '}';
  return out;
}

}  // namespace tesmar::updater
