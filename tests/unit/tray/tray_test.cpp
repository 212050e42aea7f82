/*
 * Tests the system tray: building the icon with its tooltip, menu and themed glyph, and how menu
 * choices and icon clicks act on windows, the exit code and the global clipboard-watching flag. It
 * also covers how the glyph is picked from the desktop name, the portal value and the GSettings
 * colour scheme. TrayTest builds against a HeadlessApp holding the main and clip-prompt windows.
 * The menu and click tests route each choice to a fresh app so that its window requests are seen
 * alone. DesktopSettings confines GSettings to an in-process memory backend with an unreachable
 * bus, so the scheme a test writes is the one the theme code reads.
 */
#include "tray/tray.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "clipboard/clipboard_watcher.h"
#include "platform/desktop_theme.h"
#include "shell/headless/headless_app.h"
#include "support/scoped_test_env.h"
#include "tray/png_image.h"
#include "tray/tray_glyphs.h"

namespace tesmar::tray {
namespace {

using shell::MenuEntry;
using shell::TrayIconEvent;

// The desktop's settings, kept in this process only, with no session bus (so no settings
// portal): the colour scheme is what the test sets, "default" at first.
class DesktopSettings {
 public:
  // Opens the interface schema, writes the color-scheme key and drops the reference. With the
  // memory backend the value stays in this process, where the next read by the theme code finds
  // it.
  void set_colour_scheme(const char* scheme) {
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    g_settings_set_string(settings, "color-scheme", scheme);
    g_object_unref(settings);
  }

 private:
  // Both overrides are members, so they are in place as soon as a DesktopSettings is constructed,
  // before any GSettings object is made.
  testing::ScopedEnv backend_{"GSETTINGS_BACKEND", "memory"};
  testing::ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tesmar-test-bus"};
};

class TrayTest : public ::testing::Test {
 protected:
  // The flag is a process-wide global, so each test starts with watching on; the two windows are
  // the ones the tray commands look up by label.
  void SetUp() override {
    clipboard::clipboard_enabled_flag = true;
    main = app->add_window("main");
    prompt = app->add_window("clip-prompt");
  }
  // Puts the global back so that a test which turned watching off cannot leak into the next test.
  void TearDown() override { clipboard::clipboard_enabled_flag = true; }

  // Uses EXPECT so that the helper, which returns a value, can still return; callers that need the
  // tray check it for null.
  std::shared_ptr<shell::HeadlessTray> built() {
    EXPECT_TRUE(build_tray(app));
    return app->tray(TRAY_ID);
  }

  // Declared first so the desktop overrides are set before the app is constructed, since members
  // are initialised in declaration order.
  DesktopSettings desktop;
  std::shared_ptr<shell::HeadlessApp> app = std::make_shared<shell::HeadlessApp>();
  std::shared_ptr<shell::HeadlessWindow> main;
  std::shared_ptr<shell::HeadlessWindow> prompt;
};

// The tooltip is also checked in bytes: "Tesmar" plus a space is 7, the middle dot is 2 in UTF-8,
// another space is 1, and the six CJK characters take 3 each, so 7 + 2 + 1 + 18 = 28. The check
// item starts on because the flag is on.
TEST_F(TrayTest, TheIconIsBuiltWithItsIdTooltipMenuAndAThemeGlyph) {
  auto tray = built();
  ASSERT_NE(tray, nullptr);
  const shell::TrayBuilder& builder = tray->built_with();
  EXPECT_EQ(builder.id, "tesmar");
  EXPECT_EQ(builder.tooltip, "Tesmar · 监听剪贴板中");
  EXPECT_EQ(builder.tooltip.size(), 28U);
  const std::vector<std::tuple<MenuEntry::Kind, std::string, std::string, bool>> expected = {
      {MenuEntry::Kind::Item, "show-main", "显示主界面", false},
      {MenuEntry::Kind::CheckItem, "clipboard-toggle", "剪贴板监听", true},
      {MenuEntry::Kind::Separator, "", "", false},
      {MenuEntry::Kind::Item, "quit", "退出", false},
  };
  ASSERT_EQ(builder.menu.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const MenuEntry& entry = builder.menu[i];
    EXPECT_EQ(std::tie(entry.kind, entry.id, entry.text, entry.checked), expected[i]) << i;
  }
  EXPECT_EQ(builder.icon.width, 32U);
  EXPECT_EQ(builder.icon.height, 32U);
}

// The check mark copies the flag as it is when the tray is built.
TEST_F(TrayTest, TheCheckItemStartsAsTheFlagIsAtBuildTime) {
  clipboard::clipboard_enabled_flag = false;
  EXPECT_FALSE(built()->built_with().menu[1].checked);
}

// The headless shell's refusal message comes back unchanged as build_tray's error.
TEST_F(TrayTest, TheShellsRefusalIsBuildTraysError) {
  app->fail_tray_build("no notification area here");
  const Status status = build_tray(app);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "no notification area here");
}

// The tray is built once, but each choice goes to a new app with its own windows, so only that
// choice's requests are recorded. Turning watching off also hides the prompt, and turning it on
// sends nothing. show-main sends four requests in order, and quit sets exit code 0 and clears the
// flag. Ids match case-sensitively, so "Quit" and an empty id do nothing.
TEST_F(TrayTest, MenuChoicesSwitchWatchingShowMainAndQuit) {
  auto tray = built();
  const struct Case {
    const char* item;
    bool flag_before;
    bool flag_after;
    std::vector<std::string> prompt_requests;
    std::vector<std::string> main_requests;
    std::optional<int> exit_code;
  } cases[] = {
      {"clipboard-toggle", true, false, {"hide"}, {}, std::nullopt},
      {"clipboard-toggle", false, true, {}, {}, std::nullopt},
      {"show-main", true, true, {}, {"skip_taskbar false", "unminimize", "show", "focus"}, std::nullopt},
      {"quit", true, false, {}, {}, 0},
      {"Quit", true, true, {}, {}, std::nullopt},
      {"", false, false, {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto local = std::make_shared<shell::HeadlessApp>();
    auto local_main = local->add_window("main");
    auto local_prompt = local->add_window("clip-prompt");
    clipboard::clipboard_enabled_flag = c.flag_before;
    tray->choose_menu_item(local, c.item);
    EXPECT_EQ(clipboard::clipboard_enabled_flag.load(), c.flag_after) << c.item;
    EXPECT_EQ(local_prompt->requests(), c.prompt_requests) << c.item;
    EXPECT_EQ(local_main->requests(), c.main_requests) << c.item;
    EXPECT_EQ(local->exit_code(), c.exit_code) << c.item;
  }
}

// The command flips the flag's current value, not the value the check mark implies: the flag is
// false while the mark still shows on, and one toggle makes it true.
TEST_F(TrayTest, TheToggleInvertsTheFlagWhateverTheCheckMarkShows) {
  auto tray = built();
  clipboard::clipboard_enabled_flag = false;  // set by the command while the mark still shows on
  tray->choose_menu_item(app, "clipboard-toggle");
  EXPECT_TRUE(clipboard::clipboard_enabled_flag.load());
}

// Of the eight kind-and-button pairs, only a left double click sends the show requests; other
// buttons, single clicks and hover events send nothing.
TEST_F(TrayTest, OnlyALeftDoubleClickShowsTheMainWindow) {
  auto tray = built();
  const auto event = [](TrayIconEvent::Kind kind, TrayIconEvent::Button button) {
    TrayIconEvent e;
    e.kind = kind;
    e.button = button;
    return e;
  };
  const struct Case {
    TrayIconEvent event;
    bool shows_main;
  } cases[] = {
      {event(TrayIconEvent::Kind::DoubleClick, TrayIconEvent::Button::Left), true},
      {event(TrayIconEvent::Kind::DoubleClick, TrayIconEvent::Button::Right), false},
      {event(TrayIconEvent::Kind::DoubleClick, TrayIconEvent::Button::Middle), false},
      {event(TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left), false},
      {event(TrayIconEvent::Kind::Click, TrayIconEvent::Button::Right), false},
      {event(TrayIconEvent::Kind::Enter, TrayIconEvent::Button::Left), false},
      {event(TrayIconEvent::Kind::Move, TrayIconEvent::Button::Left), false},
      {event(TrayIconEvent::Kind::Leave, TrayIconEvent::Button::Left), false},
  };
  for (const Case& c : cases) {
    auto local = std::make_shared<shell::HeadlessApp>();
    auto local_main = local->add_window("main");
    tray->send_icon_event(local, c.event);
    const std::vector<std::string> shown{"skip_taskbar false", "unminimize", "show", "focus"};
    EXPECT_EQ(local_main->requests(), c.shows_main ? shown : std::vector<std::string>{});
  }
}

// Every request is made to fail, yet all four are still sent in order, so one failure does not
// stop the rest. An app with no main window is simply passed over.
TEST_F(TrayTest, ShowMainSendsEveryRequestEvenWhenOnesFail) {
  main->fail_requests({"skip_taskbar", "unminimize", "show", "focus"});
  show_main_window(app);
  EXPECT_EQ(main->requests(), (std::vector<std::string>{"skip_taskbar false", "unminimize", "show", "focus"}));
  auto without_main = std::make_shared<shell::HeadlessApp>();
  show_main_window(without_main);  // nothing to show, nothing to fail
}

// With the colour scheme unchanged, a refresh sets the icon once, to the same pixels it was built
// with. An app with no tray icon gets no change.
TEST_F(TrayTest, ARefreshReplacesTheRegisteredIconsImage) {
  auto tray = built();
  refresh_tray_icon_for_theme(app);
  ASSERT_EQ(tray->icon_changes().size(), 1U);
  EXPECT_EQ(tray->icon_changes()[0].rgba, tray->built_with().icon.rgba);
  refresh_tray_icon_for_theme(std::make_shared<shell::HeadlessApp>());  // no icon: nothing happens
}

// Compares data pointers, so the chosen glyph must be the embedded array itself, not an equal
// copy. A light panel gets the near-black glyph.
TEST(TrayTheme, TheNearBlackGlyphOnlyOnALightBar) {
  EXPECT_EQ(tray_glyph_for_panel(true).data(), TRAY_ICON_DARK_GLYPH.data());
  EXPECT_EQ(tray_glyph_for_panel(false).data(), TRAY_ICON_LIGHT_GLYPH.data());
}

// What each desktop's settings portal and GNOME setting say, and the glyph its bar needs.
TEST(TrayTheme, TheNearBlackGlyphOnlyWhereTheDesktopPrefersLightAndItsPanelFollows) {
  constexpr std::optional<std::uint32_t> no_portal;
  constexpr std::optional<std::string_view> no_setting;
  // Desktop names match as whole, case-sensitive entries of a colon-separated list, so
  // "X-Generic:KDE" counts as KDE while "kde" and "KDEX" do not. For KDE a portal value of 2 means
  // light, and any portal value outranks GSettings: 0 with prefer-light still gives the light
  // glyph. Only without a portal does prefer-light pick the dark glyph.
  const struct Case {
    const char* desktop;
    std::optional<std::uint32_t> portal;
    std::optional<std::string_view> gsettings;
    std::span<const std::uint8_t> glyph;
  } cases[] = {
      // GNOME Shell's top bar is dark in every colour scheme.
      {"GNOME", 0, no_setting, TRAY_ICON_LIGHT_GLYPH},
      {"GNOME", 1, no_setting, TRAY_ICON_LIGHT_GLYPH},
      {"GNOME", 2, no_setting, TRAY_ICON_LIGHT_GLYPH},
      {"ubuntu:GNOME", 0, no_setting, TRAY_ICON_LIGHT_GLYPH},
      {"ubuntu:GNOME", 2, no_setting, TRAY_ICON_LIGHT_GLYPH},
      {"GNOME", no_portal, "default", TRAY_ICON_LIGHT_GLYPH},
      {"GNOME", no_portal, "prefer-light", TRAY_ICON_LIGHT_GLYPH},
      {"Budgie:GNOME", 2, no_setting, TRAY_ICON_LIGHT_GLYPH},
      // Plasma's panel takes the colour scheme; its portal says 2 for a light one, 1 for a dark one.
      {"KDE", 2, no_setting, TRAY_ICON_DARK_GLYPH},
      {"KDE", 1, no_setting, TRAY_ICON_LIGHT_GLYPH},
      {"KDE", 0, no_setting, TRAY_ICON_LIGHT_GLYPH},
      {"KDE", 3, no_setting, TRAY_ICON_LIGHT_GLYPH},
      {"KDE", no_portal, "prefer-light", TRAY_ICON_DARK_GLYPH},
      {"KDE", no_portal, "prefer-dark", TRAY_ICON_LIGHT_GLYPH},
      {"KDE", no_portal, "default", TRAY_ICON_LIGHT_GLYPH},
      {"KDE", no_portal, no_setting, TRAY_ICON_LIGHT_GLYPH},
      {"KDE", 0, "prefer-light", TRAY_ICON_LIGHT_GLYPH},  // the portal speaks for the desktop
      {"X-Generic:KDE", 2, no_setting, TRAY_ICON_DARK_GLYPH},
      {"kde", 2, no_setting, TRAY_ICON_LIGHT_GLYPH},
      {"KDEX", 2, no_setting, TRAY_ICON_LIGHT_GLYPH},
      // Panels not known to follow the preference: their colour is unknown.
      {"XFCE", 2, no_setting, TRAY_ICON_LIGHT_GLYPH},
      {"X-Cinnamon", 2, no_setting, TRAY_ICON_LIGHT_GLYPH},
      {"MATE", no_portal, "prefer-light", TRAY_ICON_LIGHT_GLYPH},
      {"LXQt", 2, no_setting, TRAY_ICON_LIGHT_GLYPH},
      {"Unity", 2, no_setting, TRAY_ICON_LIGHT_GLYPH},
      {"", 2, no_setting, TRAY_ICON_LIGHT_GLYPH},
      {"", no_portal, "prefer-light", TRAY_ICON_LIGHT_GLYPH},
      {"", no_portal, no_setting, TRAY_ICON_LIGHT_GLYPH},
  };
  for (const Case& c : cases) {
    platform::DesktopColourSettings settings;
    settings.current_desktop = c.desktop;
    settings.portal_colour_scheme = c.portal;
    // The setting is copied only when the case has one, so no_setting leaves the field as the
    // settings struct initialises it.
    if (c.gsettings) settings.gsettings_colour_scheme = std::string(*c.gsettings);
    EXPECT_EQ(tray_glyph_for_panel(platform::panel_is_light(settings)).data(), c.glyph.data())
        << c.desktop << " portal " << (c.portal ? std::to_string(*c.portal) : "-") << " gsettings "
        << c.gsettings.value_or("-");
  }
}

// With no bus no portal answers, so the written scheme decides. For KDE only prefer-light gives
// the dark glyph, and for GNOME no scheme does. prefer-light is repeated after default to check
// that the glyph switches back.
TEST(TrayTheme, TheDesktopAndItsColourSchemeChooseTheGlyphWhileRunning) {
  DesktopSettings desktop;
  const struct Case {
    const char* current_desktop;
    const char* scheme;
    std::span<const std::uint8_t> glyph;
  } cases[] = {
      {"KDE", "prefer-dark", TRAY_ICON_LIGHT_GLYPH},    {"KDE", "prefer-light", TRAY_ICON_DARK_GLYPH},
      {"KDE", "default", TRAY_ICON_LIGHT_GLYPH},        {"KDE", "prefer-light", TRAY_ICON_DARK_GLYPH},
      {"GNOME", "prefer-light", TRAY_ICON_LIGHT_GLYPH}, {"GNOME", "default", TRAY_ICON_LIGHT_GLYPH},
  };
  for (const Case& c : cases) {
    // Set for each case so the theme code reads that case's desktop from the environment.
    testing::ScopedEnv current_desktop("XDG_CURRENT_DESKTOP", c.current_desktop);
    desktop.set_colour_scheme(c.scheme);
    auto image = theme_tray_icon();
    ASSERT_TRUE(image) << c.scheme;
    EXPECT_EQ(image->rgba, decode_png(c.glyph)->rgba) << c.current_desktop << " " << c.scheme;
  }
}

// Where no session bus runs, GLib would start one (dbus-launch) for each of these reads; a bus
// started that way holds neither the settings portal nor a tray host, so none is started.
TEST(TrayTheme, WithoutASessionBusTheDesktopIsReadWithoutStartingOne) {
  // A fake dbus-launch that touches a marker and exits 1 is the only program on PATH. The bus
  // address is unset and an X display is named, so any autolaunch would leave the marker behind.
  testing::TempDir folder;
  const std::filesystem::path launched = folder.path() / "launched";
  {
    // The inner scope closes the stream, flushing the script to disk before it is made executable.
    std::ofstream launcher(folder.path() / "dbus-launch");
    launcher << "#!/bin/sh\n/usr/bin/touch '" << launched.string() << "'\nexit 1\n";
  }
  // owner_all gives the owner read, write and execute, which the fake launcher needs in order to
  // be run.
  std::filesystem::permissions(folder.path() / "dbus-launch", std::filesystem::perms::owner_all);
  testing::ScopedEnv backend("GSETTINGS_BACKEND", "memory");
  testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", folder.path().string());
  testing::ScopedEnv display("DISPLAY", ":0");  // GLib autolaunches only for an X11 display
  testing::ScopedEnv path("PATH", folder.path().string());
  testing::ScopedEnv current_desktop("XDG_CURRENT_DESKTOP", "KDE");

  // All three reads run under these conditions: the settings read, the theme watch and the icon
  // render.
  const platform::DesktopColourSettings settings = platform::read_desktop_colour_settings();
  auto watch = platform::watch_desktop_theme([] {});
  auto image = theme_tray_icon();

  // No portal answers, the memory backend reports the default scheme, and KDE with the default
  // scheme gets the light glyph.
  EXPECT_FALSE(settings.portal_colour_scheme);
  EXPECT_EQ(settings.gsettings_colour_scheme, "default");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->rgba, decode_png(TRAY_ICON_LIGHT_GLYPH)->rgba);
  EXPECT_FALSE(std::filesystem::exists(launched)) << "a session bus was started";
}

// Both glyphs are 32 by 32 RGBA, and a pixel starts at byte (y * 32 + x) * 4 with alpha at offset
// 3; for example, (16, 8) starts at (8 * 32 + 16) * 4 = 1088. The corners and the gap at (16, 15)
// must be clear, while both probe points must be opaque in the glyph's flat colour.
TEST(TrayGlyphs, TwoFlatColouredMarksOnATransparentGround) {
  const struct Case {
    std::span<const std::uint8_t> png;
    std::uint8_t red, green, blue;
  } cases[] = {{TRAY_ICON_DARK_GLYPH, 0x1D, 0x1D, 0x1F}, {TRAY_ICON_LIGHT_GLYPH, 0xF5, 0xF5, 0xF7}};
  for (const Case& c : cases) {
    auto image = decode_png(c.png);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 32U);
    ASSERT_EQ(image->height, 32U);
    const auto pixel = [&](int x, int y) { return &image->rgba[(static_cast<std::size_t>(y) * 32 + x) * 4]; };
    EXPECT_EQ(pixel(0, 0)[3], 0) << "the corners are transparent";
    EXPECT_EQ(pixel(31, 31)[3], 0);
    EXPECT_EQ(pixel(16, 15)[3], 0) << "the gap between the halves is transparent";
    for (const auto& [x, y] : {std::pair{16, 8}, std::pair{16, 22}}) {
      const std::uint8_t* inside = pixel(x, y);
      EXPECT_EQ(std::vector<int>(inside, inside + 4), (std::vector<int>{c.red, c.green, c.blue, 255}));
    }
    int partial = 0;
    // Steps over alpha bytes only, starting at index 3 and moving four bytes at a time; more than
    // 20 values strictly between 0 and 255 show smoothed edges.
    for (std::size_t i = 3; i < image->rgba.size(); i += 4) partial += image->rgba[i] > 0 && image->rgba[i] < 255;
    EXPECT_GT(partial, 20) << "anti-aliased edges";
  }
}

// Bytes with a GIF signature are refused with the decoder's prefixed error, and the first 60 bytes
// of a valid glyph, cut short, also fail.
TEST(TrayGlyphs, ABrokenImageIsTheDecodersError) {
  const std::uint8_t not_png[] = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
  auto image = decode_png(not_png);
  ASSERT_FALSE(image);
  EXPECT_TRUE(image.error().starts_with("image could not be decoded: ")) << image.error();
  std::vector<std::uint8_t> truncated(TRAY_ICON_DARK_GLYPH.begin(), TRAY_ICON_DARK_GLYPH.begin() + 60);
  EXPECT_FALSE(decode_png(truncated));
}

}  // namespace
}  // namespace tesmar::tray
