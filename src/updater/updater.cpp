/*
 * Builds an Updater from the application's settings and carries out the steps of an update with
 * it. updater_builder presets an UpdaterBuilder, callers may replace its endpoints, and
 * build_updater checks everything at once, reporting a settings error before anything else.
 * check_update_feed walks the endpoints in order until one answers, then picks the package for
 * this target. download_update_package streams that package into a new update folder,
 * verify_update_signature checks it with minisign, and install_update_package hands it to the
 * installer and ends the process. Only the arguments passed from step to step carry state.
 */
#include "updater/updater.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "updater/minisign.h"
#include "updater/package_install.h"
#include "updater/release_record.h"

namespace tesmar::updater {
namespace {

constexpr long kHttpOk = 200;
constexpr long kHttpNoContent = 204;
constexpr long kHttpMultipleChoices = 300;

std::string user_agent(const std::string& version) { return "tesmar-updater/" + version; }

std::string secure_protocol_error(const Url& url) {
  return "the update endpoint must use a secure protocol like `https`, not `" + url.scheme + "`: " + url.text;
}

// Endpoints, public key and install mode from the "updater" settings.
void read_settings(const nlohmann::json& settings, UpdaterBuilder& builder) {
  // error records the reason and returns void, so `return error(...)` stops reading at the first
  // problem. Fields read before that point stay filled in, but build_updater refuses the builder
  // anyway.
  const auto error = [&](const std::string& text) { builder.settings_error = "invalid updater settings: " + text; };
  if (!settings.is_object()) return error("they are not a map");
  const auto endpoints = settings.find("endpoints");
  // endpoints may be absent here; an empty list is refused only when the updater is built.
  if (endpoints != settings.end()) {
    if (!endpoints->is_array()) return error("`endpoints` is not a list");
    for (const auto& endpoint : *endpoints) {
      if (!endpoint.is_string()) return error("an endpoint is not a string");
      builder.endpoints.push_back(endpoint.get<std::string>());
    }
  }
  const auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string()) return error("`pubkey` is missing or not a string");
  builder.pubkey = pubkey->get<std::string>();
  const auto windows = settings.find("windows");
  // installMode is optional. When present it must be a string naming one of the three modes,
  // otherwise the whole settings are refused.
  if (windows != settings.end() && windows->is_object() && windows->contains("installMode")) {
    const auto& mode = windows->at("installMode");
    const auto parsed = mode.is_string() ? install_mode_from_text(mode.get<std::string>()) : std::nullopt;
    if (!parsed) return error("`windows.installMode` is not one of basicUi, quiet, passive");
    builder.install_mode = *parsed;
  }
}

// The automated tests' feed: only in automation mode, and it still has to be https.
std::optional<std::string> automation_feed_endpoint() {
  // Only the exact value "1" turns automation on.
  if (platform::env_var("TESMAR_AUTOMATION") != "1") return std::nullopt;
  return platform::env_var("TESMAR_UPDATE_ENDPOINT");
}

// ask_endpoint sets exactly one of the three outcomes, or none of them for an unexpected HTTP
// status.
struct FeedAnswer {
  bool no_content = false;
  std::optional<ReleaseRecord> record;
  std::optional<std::string> failure;
};

HttpRequest request_for(const Updater& updater, const std::string& url, const char* accept) {
  HttpRequest request;
  request.url = url;
  request.accept = accept;
  request.user_agent = user_agent(to_string(updater.current_version));
  request.connect_timeout = updater.limits.connect_timeout;
  request.stall_limit = updater.limits.stall_limit;
  return request;
}

FeedAnswer ask_endpoint(const Updater& updater, const Url& url) {
  HttpRequest request = request_for(updater, url.text, "application/json");
  request.max_body_bytes = updater.limits.max_feed_bytes;
  request.body_name = "the update feed's answer";
  auto response = http_get(request);
  if (!response) return {false, std::nullopt, response.error()};
  if (response->status == kHttpNoContent) return {true, std::nullopt, std::nullopt};
  // Any other status outside 200..299 leaves the answer empty. The next endpoint is then tried,
  // and no failure text is kept for this one.
  if (response->status < kHttpOk || response->status >= kHttpMultipleChoices) return {};
  auto record = decode_release_record(response->body);
  if (!record) return {false, std::nullopt, "invalid release record from " + url.text + ": " + record.error()};
  return {false, std::move(*record), std::nullopt};
}

}  // namespace

std::string current_version_text(const shell::AppContext& context) {
  const auto& version = context.package.version;
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
}

UpdaterBuilder updater_builder(const shell::AppHandle& app) {
  const shell::AppContext& context = app->context();
  UpdaterBuilder builder;
  builder.app_name = context.product_name;
  builder.current_version = current_version_text(context);
  const auto settings = context.facility_settings.find("updater");
  if (context.facility_settings.is_object() && settings != context.facility_settings.end()) {
    read_settings(*settings, builder);
  } else {
    builder.settings_error = "the updater is not configured";
  }
  // The automation feed replaces the endpoint list even when the settings could not be read, but
  // settings_error still wins in build_updater.
  if (auto endpoint = automation_feed_endpoint()) builder.endpoints = {*endpoint};
  auto command_line = platform::own_command_line();
  // The first entry is the program path; the rest go into every InstallRequest through
  // passed_back.
  if (!command_line.empty()) builder.passed_back.assign(command_line.begin() + 1, command_line.end());
  // Both callbacks hold their own copy of the app handle, so they stay callable after
  // updater_builder returns.
  builder.before_install = [app] { app->cleanup_before_exit(); };
  builder.end_process = [app] { app->exit(0); };
  builder.target = running_target();
  return builder;
}

Status set_update_endpoints(UpdaterBuilder& builder, const std::vector<Url>& endpoints) {
  // Every URL is checked before the list is touched, so a refused call leaves the builder's
  // endpoints as they were.
  for (const Url& url : endpoints) {
    if (url.scheme != "https") return fail(secure_protocol_error(url));
  }
  builder.endpoints.clear();
  for (const Url& url : endpoints) builder.endpoints.push_back(url.text);
  return {};
}

Result<Updater> build_updater(UpdaterBuilder builder) {
  if (builder.settings_error) return fail(*builder.settings_error);
  if (builder.endpoints.empty()) return fail("the updater has no endpoints");
  auto current = parse_semver(builder.current_version);
  if (!current) return fail("the application version is not a semantic version: " + current.error());
  Updater updater;
  // Endpoints are parsed once here and again in check_update_feed, after their placeholders are
  // filled in.
  for (const auto& endpoint : builder.endpoints) {
    auto url = parse_url(endpoint);
    if (!url) return fail("the update endpoint `" + endpoint + "` is not a valid URL: " + url.error());
    if (url->scheme != "https") return fail(secure_protocol_error(*url));
    updater.endpoints.push_back(std::move(*url));
  }
  updater.app_name = std::move(builder.app_name);
  updater.current_version = std::move(*current);
  updater.pubkey = std::move(builder.pubkey);
  updater.install_mode = builder.install_mode;
  updater.installer_args = std::move(builder.installer_args);
  updater.passed_back = std::move(builder.passed_back);
  updater.before_install = std::move(builder.before_install);
  updater.end_process = std::move(builder.end_process);
  updater.target = std::move(builder.target);
  updater.limits = builder.limits;
  updater.debian_installer = std::move(builder.debian_installer);
  return updater;
}

Result<std::optional<UpdateOffer>> check_update_feed(const Updater& updater) {
  std::optional<ReleaseRecord> record;
  std::optional<std::string> remembered;
  // The first endpoint that answers 204 ends the search with no offer. The first valid record also
  // ends it and clears earlier failures. If no endpoint gives a record, the last failure text seen
  // becomes the error. For example, a transport error on the first endpoint and a 500 on the
  // second still report the first endpoint's text.
  for (const Url& endpoint : updater.endpoints) {
    auto url = parse_url(fill_endpoint_placeholders(endpoint.text, to_string(updater.current_version), updater.target));
    if (!url) return fail("the update endpoint is not a valid URL once filled in: " + url.error());
    FeedAnswer answer = ask_endpoint(updater, *url);
    if (answer.no_content) return std::optional<UpdateOffer>();
    if (answer.record) {
      record = std::move(answer.record);
      remembered.reset();
      break;
    }
    if (answer.failure) remembered = std::move(answer.failure);
  }
  if (!record) return fail(remembered.value_or("could not fetch a valid release record from any update endpoint"));

  const PlatformEntry* entry = nullptr;
  const auto keys = platform_keys(updater.target);
  // With per-platform packages, the keys from platform_keys are tried in order, so a
  // bundle-specific entry wins over the plain os-arch one. Otherwise the record's first package is
  // taken, whatever the target.
  if (record->per_platform) {
    for (const auto& key : keys) {
      if (const auto found = record->packages.find(key); found != record->packages.end()) {
        entry = &found->second;
        break;
      }
    }
    if (entry == nullptr) {
      std::string tried;
      for (const auto& key : keys) tried += (tried.empty() ? "" : ", ") + key;
      return fail("the release record has no package for this platform (tried " + tried + ")");
    }
  } else {
    entry = &record->packages.begin()->second;
  }
  // The platform entry is chosen before the versions are compared, so a record lacking this
  // platform fails even when it offers nothing newer.
  if (record->version <= updater.current_version) return std::optional<UpdateOffer>();
  return std::optional<UpdateOffer>(UpdateOffer{record->version, to_string(record->version), record->notes,
                                                record->pub_date, entry->url, entry->signature});
}

Result<DownloadedPackage> download_update_package(const Updater& updater, const UpdateOffer& offer) {
  const std::string stem = updater.app_name + "-" + offer.version_text;
  auto folder = UpdateFolder::create(stem + "-updater-");
  if (!folder) return fail(folder.error());
  // The folder moves into the package, so every early return below removes the folder along with
  // any partial download.
  DownloadedPackage package{std::move(*folder), {}};
  package.file = package.folder.path() / (stem + "-download");
  const std::string shown = platform::path_to_text(package.file);
  // The "x" mode makes fopen fail when the file already exists. file is declared after package, so
  // on an early return the file is closed before the folder is removed.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(package.file.c_str(), "wbx"), std::fclose);
  if (!file) return fail("cannot write " + shown + ": " + platform::os_error_text(errno));

  HttpRequest request = request_for(updater, offer.url, "application/octet-stream");
  request.https_only = false;
  request.max_body_bytes = updater.limits.max_package_bytes;
  request.body_name = "the update package";
  auto status = http_get_streamed(request, [&](std::string_view piece) -> Status {
    if (std::fwrite(piece.data(), 1, piece.size(), file.get()) != piece.size()) {
      return fail("cannot write " + shown + ": " + platform::os_error_text(errno));
    }
    return {};
  });
  if (!status) return fail(status.error());
  // A non-2xx status is a failure even when the transfer itself succeeded, and the folder goes
  // away with whatever was written.
  if (*status < kHttpOk || *status >= kHttpMultipleChoices) {
    return fail("the package download answered with status " + std::to_string(*status));
  }
  // release hands the stream to an explicit fclose, so a failed final flush is reported rather
  // than lost in the deleter.
  if (std::fclose(file.release()) != 0) return fail("cannot write " + shown + ": " + platform::os_error_text(errno));
  return package;
}

Status verify_update_signature(const Updater& updater, const UpdateOffer& offer, const DownloadedPackage& package) {
  return verify_minisign_file(updater.pubkey, offer.signature, package.file);
}

Status install_update_package(const Updater& updater, const UpdateOffer& offer, DownloadedPackage package) {
  InstallRequest request{updater.app_name,           offer.version_text,     updater.install_mode,
                         updater.passed_back,        updater.installer_args, updater.before_install,
                         updater.target.bundle_type, offer.signature,        updater.debian_installer};
  if (Status installed = install_package(request, std::move(package)); !installed) return installed;
  // end_process runs only after install_package succeeded; if it ever returns, the caller sees
  // success.
  updater.end_process();
  return {};
}

}  // namespace tesmar::updater
