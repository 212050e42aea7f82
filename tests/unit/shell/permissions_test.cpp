/*
 * Checks how a capability resolves into a permission set and how check_command_permission decides
 * on a command from a window label. Window labels must match exactly, with '*' as a wildcard, and
 * plugin commands must be listed exactly. Commands without the "plugin:" prefix pass whatever the
 * label. An unknown permission name makes resolution fail with the name in the error.
 */
#include <gtest/gtest.h>

#include "shell/permissions.h"

namespace tesmar::shell {
namespace {

ResolvedPermissions ui_permissions() {
  // The fields are an identifier, the window label patterns the capability covers, and the
  // permission set names it grants.
  Capability capability{"ui-capability",
                        {"main", "clip-prompt"},
                        {"core:app:default", "core:event:default", "core:image:default", "core:menu:default",
                         "core:path:default", "core:resources:default", "core:tray:default", "core:webview:default",
                         "core:window:default", "dialog:default", "process:default", "updater:default"}};
  // Dereferences the result directly; the failing path of resolve_capability is covered by
  // AnUnknownPermissionNameIsAnError.
  return *resolve_capability(capability);
}

// Matching is case-sensitive and covers the whole label. '*' matches any run of bytes, including
// none ("*" against "" holds). "clip-*" still needs the literal "-", so "clip" fails. In "a*b*c"
// the final "c" must end the label.
TEST(LabelPattern, MatchesWholeLabelsByteForByteWithStarAsWildcard) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  } cases[] = {
      {"main", "main", true},          {"main", "Main", false},    {"main", "main2", false},
      {"main", "mai", false},          {"main", "", false},        {"clip-prompt", "clip-prompt", true},
      {"clip-prompt", "clip", false},  {"*", "anything", true},    {"*", "", true},
      {"clip-*", "clip-prompt", true}, {"clip-*", "clip", false},  {"*-prompt", "clip-prompt", true},
      {"a*b*c", "axxbyyc", true},      {"a*b*c", "axxbyy", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(label_matches(c.pattern, c.label), c.matches) << c.pattern << " vs " << c.label;
  }
}

TEST(PermissionSet, ResolvesToTheHundredAndOneAllowedShellCommands) {
  const ResolvedPermissions permissions = ui_permissions();
  // The count pins the union of the twelve default sets, so a command added to or dropped from any
  // of them fails here.
  EXPECT_EQ(permissions.allowed_commands.size(), 101u);
}

TEST(PermissionSet, AnUnknownPermissionNameIsAnError) {
  // The name is not one that resolve_capability knows, so resolution fails and the error has to
  // quote it.
  auto resolved = resolve_capability(Capability{"c", {"main"}, {"core:window:allow-set-position"}});
  ASSERT_FALSE(resolved);
  EXPECT_NE(resolved.error().find("core:window:allow-set-position"), std::string::npos);
}

TEST(PermissionCheck, ServesAllowedShellCommandsFromEitherWindow) {
  const ResolvedPermissions permissions = ui_permissions();
  for (const char* label : {"main", "clip-prompt"}) {
    for (const char* command : {"plugin:dialog|open", "plugin:event|listen", "plugin:event|unlisten",
                                "plugin:window|is_visible", "plugin:process|exit", "plugin:updater|check",
                                "plugin:app|version", "plugin:window|internal_toggle_maximize"}) {
      EXPECT_TRUE(check_command_permission(permissions, command, label)) << command << " from " << label;
    }
  }
}

TEST(PermissionCheck, RefusesWindowChangingAndUnlistedShellCommands) {
  const ResolvedPermissions permissions = ui_permissions();
  // The check is exact: "Open" differs in case and "open " has a trailing space. The fs and shell
  // plugins are granted nothing. The window and webview commands listed here are not part of the
  // granted defaults.
  for (const char* command : {"plugin:window|set_position", "plugin:window|close", "plugin:window|show",
                              "plugin:window|hide", "plugin:webview|create_webview", "plugin:fs|read_file",
                              "plugin:dialog|Open", "plugin:dialog|open ", "plugin:shell|open"}) {
    // A refused Status is false and carries a message that names the command and says "not
    // allowed".
    const Status refused = check_command_permission(permissions, command, "main");
    ASSERT_FALSE(refused) << command;
    EXPECT_NE(refused.error().find(command), std::string::npos);
    EXPECT_NE(refused.error().find("not allowed"), std::string::npos);
  }
}

TEST(PermissionCheck, RefusesAllowedCommandsFromWindowsWithOtherLabels) {
  const ResolvedPermissions permissions = ui_permissions();
  // Only the two exact labels are covered. Prefixes, extensions, case variants and the empty label
  // are all refused.
  for (const char* label : {"Main", "main2", "mainwindow", "clip", "settings", ""}) {
    EXPECT_FALSE(check_command_permission(permissions, "plugin:dialog|open", label)) << label;
  }
}

TEST(PermissionCheck, TheProgramsOwnCommandsAreAlwaysAllowed) {
  const ResolvedPermissions permissions = ui_permissions();
  for (const char* label : {"main", "clip-prompt", "other"}) {
    // Even "no_such_command" passes, so the check decides nothing about commands without the
    // plugin prefix.
    for (const char* command : {"start_download", "default_download_dir", "check_for_update", "no_such_command"}) {
      EXPECT_TRUE(check_command_permission(permissions, command, label)) << command << " from " << label;
    }
  }
}

}  // namespace
}  // namespace tesmar::shell
