/*
 * Checks declares_dark_only: popups are dark only when "dark" is the scheme's sole token. "only"
 * may stand on either side and runs of spaces are tolerated, while "darker" or any light token
 * gives false.
 */
#include "shell/gtk/popup_theme.h"

#include <gtest/gtest.h>

namespace tesmar::shell::gtk {
namespace {

TEST(PopupTheme, OnlyAPageThatAdmitsTheDarkSchemeAloneGetsDarkPopups) {
  const struct Case {
    const char* colour_scheme;
    bool dark;
  } cases[] = {
      {"dark", true},   {"only dark", true},   {"dark only", true},   {"normal", false},
      {"light", false}, {"light dark", false}, {"dark light", false}, {"only light", false},
      {"", false},      {"darker", false},     {"dark  only", true},
  };
  for (const Case& c : cases) EXPECT_EQ(declares_dark_only(c.colour_scheme), c.dark) << c.colour_scheme;
}

}  // namespace
}  // namespace tesmar::shell::gtk
