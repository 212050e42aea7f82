/*
 * Checks the update commands a headless app runs: writing an update status as JSON, deciding
 * whether updater settings are present, checking for an update with or without a given endpoint,
 * and presetting the updater builder. Apps are built either from hand-made facility settings at
 * version 0.1.4 or from the generated built-in context. TESMAR_AUTOMATION and
 * TESMAR_UPDATE_ENDPOINT decide which endpoint the builder uses.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "config/generated_context.h"
#include "config/release.h"
#include "shell/headless/headless_app.h"
#include "support/scoped_test_env.h"
#include "updater/update_commands.h"
#include "updater/updater.h"

namespace tesmar::updater {
namespace {

using nlohmann::json;
using ::testing::StartsWith;

// Only the version and the facility settings are filled in; the rest of the context keeps its
// defaults.
std::shared_ptr<shell::HeadlessApp> app_with_settings(json facility_settings) {
  shell::AppContext context;
  context.package.version = {0, 1, 4};
  context.facility_settings = std::move(facility_settings);
  return std::make_shared<shell::HeadlessApp>(std::move(context));
}

// The application as it is built, with its real updater settings.
std::shared_ptr<shell::HeadlessApp> built_in_app() {
  return std::make_shared<shell::HeadlessApp>(config::build_generated_context({}));
}

TEST(UpdateStatus, IsWrittenWithItsFiveKeysInOrderAndNullsForWhatIsAbsent) {
  const struct {
    UpdateStatus status;
    const char* json;
  } cases[] = {
      {{false, false, "0.1.4", std::nullopt, std::nullopt},
       R"({"configured":false,"available":false,"currentVersion":"0.1.4","version":null,"notes":null})"},
      {{true, false, "0.1.4", std::nullopt, std::nullopt},
       R"({"configured":true,"available":false,"currentVersion":"0.1.4","version":null,"notes":null})"},
      {{true, true, "0.1.4", "0.2.0", ""},
       R"({"configured":true,"available":true,"currentVersion":"0.1.4","version":"0.2.0","notes":""})"},
      {{true, true, "0.1.4", "1.0.0-rc.1+b", "第一行\n\"引号\"\t\\ \x01"},
       R"({"configured":true,"available":true,"currentVersion":"0.1.4","version":"1.0.0-rc.1+b","notes":"第一行\n\"引号\"\t\\ \u0001"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialize_update_status(c.status), c.json);
}

// Only the exact lowercase key "updater" counts, its value must be an object, and its "endpoints"
// must be a non-empty array. Element types are not checked, so a lone null still counts as
// configured.
TEST(UpdaterIsConfigured, NeedsAnUpdaterEntryWithANonEmptyEndpointList) {
  const struct {
    json settings;
    bool configured;
  } cases[] = {
      {json::object(), false},
      {nullptr, false},
      {{{"Updater", {{"endpoints", {"x"}}}}}, false},
      {{{"updater", json::array({"x"})}}, false},
      {{{"updater", json::object()}}, false},
      {{{"updater", {{"endpoints", "https://h/latest.json"}}}}, false},
      {{{"updater", {{"endpoints", json::array()}}}}, false},
      {{{"updater", {{"endpoints", {nullptr}}}}}, true},
      {{{"updater", {{"endpoints", {"https://h/latest.json"}}}}}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(updater_is_configured(app_with_settings(c.settings)), c.configured) << c.settings;
  EXPECT_TRUE(updater_is_configured(built_in_app()));
}

TEST(CheckForUpdate, WithoutAnEndpointConfiguredOrGivenTheNetworkIsNotTouched) {
  // With no settings and no endpoint given, the command succeeds and reports configured false with
  // null version and notes.
  auto status = check_for_update_command(app_with_settings(json::object()), std::nullopt);
  ASSERT_TRUE(status);
  EXPECT_EQ(serialize_update_status(*status),
            R"({"configured":false,"available":false,"currentVersion":"0.1.4","version":null,"notes":null})");
}

TEST(CheckForUpdate, AGivenEndpointMustBeLocalAndThenMeetsTheSecureProtocolRule) {
  const std::string not_local = "只能覆盖为本机 127.0.0.1 / localhost 更新源";
  const std::string refused =
      "无法设置更新源: the update endpoint must use a secure protocol like `https`, not `http`: ";
  const struct {
    std::string endpoint;
    std::string error;
  } cases[] = {
      {"", not_local},
      {"   ", not_local},
      {"http://127.0.0.1", not_local},
      {"https://localhost:8443/latest.json", not_local},
      {"HTTP://localhost:1/latest.json", not_local},
      {"http://127.0.0.2:1/latest.json", not_local},
      {"http://example.com:1/latest.json", not_local},
      // An empty port is the scheme's default, as in a browser.
      {"http://127.0.0.1:", refused + "http://127.0.0.1/"},
      {"http://127.0.0.1:abc/latest.json", "更新源无效: Port number was not a decimal number between 0 and 65535"},
      // Trimmed for the local test, but the parser keeps what is not a C0 control or space.
      {"\u3000http://127.0.0.1:8080/latest.json", "更新源无效: Bad scheme"},
      {"  http://127.0.0.1:8080/latest.json\t\n", refused + "http://127.0.0.1:8080/latest.json"},
      {"http://localhost:1/a/b?x=1", refused + "http://localhost:1/a/b?x=1"},
  };
  for (const auto& c : cases) {
    // The built-in app and one without updater settings give the same errors, so a given endpoint
    // is judged before the app's own settings matter.
    for (const auto& app : {built_in_app(), app_with_settings(json::object())}) {
      auto status = check_for_update_command(app, c.endpoint);
      ASSERT_FALSE(status) << c.endpoint;
      EXPECT_EQ(status.error(), c.error) << c.endpoint;
    }
  }
}

TEST(CheckForUpdate, SettingsThatCannotBeReadFailTheCheckerBuild) {
  const struct {
    json updater;
    const char* error;
  } cases[] = {
      {{{"endpoints", {"https://h/latest.json"}}}, "invalid updater settings: `pubkey` is missing or not a string"},
      {{{"endpoints", {5}}, {"pubkey", "k"}}, "invalid updater settings: an endpoint is not a string"},
      {{{"endpoints", {"http://h/latest.json"}}, {"pubkey", "k"}},
       "the update endpoint must use a secure protocol like `https`, not `http`: http://h/latest.json"},
      {{{"endpoints", {"https://h/latest.json"}}, {"pubkey", "k"}, {"windows", {{"installMode", "loud"}}}},
       "invalid updater settings: `windows.installMode` is not one of basicUi, quiet, passive"},
  };
  for (const auto& c : cases) {
    auto status = check_for_update_command(app_with_settings({{"updater", c.updater}}), std::nullopt);
    ASSERT_FALSE(status) << c.updater;
    // Every settings fault fails when the checker is built, under one shared prefix. The missing
    // pubkey is reported even though that case's endpoint is valid.
    EXPECT_EQ(status.error(), std::string("无法启动更新检查: ") + c.error);
  }
}

TEST(UpdaterBuilder, IsPresetFromTheBuiltInSettingsAndTheApplication) {
  // TESMAR_AUTOMATION is cleared so a test feed in the environment cannot replace the built-in
  // endpoint.
  testing::ScopedEnv no_automation("TESMAR_AUTOMATION", std::nullopt);
  auto app = built_in_app();
  const UpdaterBuilder builder = updater_builder(app);
  EXPECT_EQ(builder.app_name, "Tesmar");
  EXPECT_EQ(builder.current_version, "0.1.4");
  EXPECT_EQ(builder.endpoints, std::vector<std::string>{std::string(config::kUpdateEndpoint)});
  EXPECT_EQ(builder.pubkey, config::built_in_release().update_public_key);
  EXPECT_EQ(builder.install_mode, InstallMode::Passive);
  EXPECT_EQ(builder.settings_error, std::nullopt);
  EXPECT_EQ(builder.limits.connect_timeout, std::chrono::seconds(30));
  EXPECT_EQ(builder.limits.stall_limit, std::chrono::seconds(60));
  // before_install cleans the app up without setting an exit code, and end_process afterwards sets
  // exit code 0.
  builder.before_install();
  EXPECT_TRUE(app->cleaned_up());
  EXPECT_EQ(app->exit_code(), std::nullopt);
  builder.end_process();
  EXPECT_EQ(app->exit_code(), 0);
}

TEST(UpdaterBuilder, TheTestFeedReplacesTheEndpointsOnlyInAutomationMode) {
  testing::ScopedEnv feed("TESMAR_UPDATE_ENDPOINT", "https://127.0.0.1:9/latest.json");
  {
    testing::ScopedEnv automation("TESMAR_AUTOMATION", std::nullopt);
    EXPECT_EQ(updater_builder(built_in_app()).endpoints[0], config::kUpdateEndpoint);
  }
  // Setting automation to "1" lets the feed replace the first endpoint. The http feed below shows
  // that a replaced endpoint still meets the protocol check when the checker is built.
  testing::ScopedEnv automation("TESMAR_AUTOMATION", "1");
  EXPECT_EQ(updater_builder(built_in_app()).endpoints[0], "https://127.0.0.1:9/latest.json");
  // Still only https.
  testing::ScopedEnv plain("TESMAR_UPDATE_ENDPOINT", "http://127.0.0.1:9/latest.json");
  auto status = check_for_update_command(built_in_app(), std::nullopt);
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error(), StartsWith("无法启动更新检查: the update endpoint must use a secure protocol"));
}

}  // namespace
}  // namespace tesmar::updater
