/*
 * Tests the picker filters built from JSON entries holding a name and a list of extensions.
 * any_case_extension_pattern turns an extension into a glob that matches each letter in any case
 * and escapes glob metacharacters. file_filter_for puts such patterns on a GtkFileFilter, and
 * lists() then asks GTK itself whether a file name passes.
 */
#include "shell/gtk/file_filter.h"

#include <gtest/gtest.h>

namespace tesmar::shell::gtk {
namespace {

// Whether the picker lists a file of this name under the filter, as GTK decides it.
bool lists(GtkFileFilter* filter, const char* name) {
  GtkFileFilterInfo info{};
  // GTK skips any rule whose needed fields are not marked in contains, so the filter's needed set
  // is copied in.
  info.contains = gtk_file_filter_get_needed(filter);
  info.display_name = name;
  info.filename = name;
  return gtk_file_filter_filter(filter, &info) != 0;
}

// Owns one reference to a filter. The constructor sinks the floating reference returned by
// file_filter_for and the destructor drops it. Copying is deleted so the reference is released
// once.
class OwnedFilter {
 public:
  explicit OwnedFilter(const nlohmann::json& entry)
      : filter_(GTK_FILE_FILTER(g_object_ref_sink(file_filter_for(entry)))) {}
  ~OwnedFilter() { g_object_unref(filter_); }
  OwnedFilter(const OwnedFilter&) = delete;
  OwnedFilter& operator=(const OwnedFilter&) = delete;
  GtkFileFilter* get() const { return filter_; }

 private:
  GtkFileFilter* filter_;
};

// Only the text after the last dot is compared, in any case. Trailing text, a trailing space or an
// inner space stops a match, and a bare name equal to an extension is not listed.
TEST(PickerFilter, TheVideoFilterListsItsExtensionsInEveryCase) {
  const OwnedFilter video(
      nlohmann::json::parse(R"({"name": "视频", "extensions": ["mp4", "mkv", "mov", "avi", "webm", "ts", "m4v"]})"));
  EXPECT_STREQ(gtk_file_filter_get_name(video.get()), "视频");
  const struct Case {
    const char* name;
    bool listed;
  } cases[] = {
      {"a.mp4", true},
      {"IMG_1234.MOV", true},
      {"DJI_0001.MP4", true},
      {"b.Mp4", true},
      {"CLIP.MOV", true},
      {"clip.WebM", true},
      {"GOPR0001.Ts", true},
      {"old.AVI", true},
      {"phone.M4V", true},
      {"my clip.final.MKV", true},
      {"holiday 2024 .v2.mov", true},
      {"名字 带空格.MOV", true},
      {"notes.txt", false},
      {"clip.mov.txt", false},
      {"clip.MOV.part", false},
      {"mp4", false},
      {"clipmp4", false},
      {"a.mp44", false},
      {"a.tsx", false},
      {"a.mp4 ", false},
      {"a.m p4", false},
  };
  for (const Case& c : cases) EXPECT_EQ(lists(video.get(), c.name), c.listed) << c.name;
}

// Letters become bracket classes holding every case form, titlecase included. Digits stay plain,
// and glob metacharacters are backslash-escaped. An empty extension leaves just the star and the
// dot.
TEST(PickerFilter, EachLetterMatchesInEitherCaseAndEveryOtherCharacterOnlyItself) {
  const struct Case {
    const char* extension;
    const char* pattern;
  } cases[] = {
      {"mp4", "*.[mM][pP]4"},
      {"MOV", "*.[mM][oO][vV]"},
      {"tar.gz", "*.[tT][aA][rR].[gG][zZ]"},
      {"é", "*.[éÉ]"},
      {"ǅ", "*.[ǆǄǅ]"},
      {"*", "*.\\*"},
      {"a?[b]\\", "*.[aA]\\?\\[[bB]\\]\\\\"},
      {"", "*."},
      {"3gp", "*.3[gG][pP]"},
  };
  for (const Case& c : cases) EXPECT_EQ(any_case_extension_pattern(c.extension), c.pattern) << c.extension;
  // Bytes that are not valid UTF-8 become U+FFFD before the pattern is built.
  EXPECT_EQ(any_case_extension_pattern("m\xffv"), "*.[mM]\xef\xbf\xbd[vV]") << "invalid UTF-8 is replaced";
}

// Escaping makes * match only a literal asterisk, while letters inside the literal brackets still
// match in either case, as file.[X] shows.
TEST(PickerFilter, AnExtensionIsTakenLiterallyNotAsAPattern) {
  const OwnedFilter odd(nlohmann::json::parse(R"({"name": "odd", "extensions": ["*", "a?c", "[x]"]})"));
  const struct Case {
    const char* name;
    bool listed;
  } cases[] = {
      {"file.*", true},    {"file.mp4", false}, {"file.A?C", true},
      {"file.abc", false}, {"file.[X]", true},  {"file.x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(lists(odd.get(), c.name), c.listed) << c.name;
}

// A non-string name becomes an empty name, and a non-array extensions value adds no pattern.
// Inside an array, non-string elements are skipped, so 4 matches nothing.
TEST(PickerFilter, EntriesWithoutANameOrExtensionsListNothing) {
  const OwnedFilter empty(nlohmann::json::parse(R"({"extensions": "mp4", "name": 7})"));
  EXPECT_STREQ(gtk_file_filter_get_name(empty.get()), "");
  EXPECT_FALSE(lists(empty.get(), "a.mp4"));
  const OwnedFilter mixed(nlohmann::json::parse(R"({"name": "v", "extensions": [4, null, "MOV"]})"));
  EXPECT_TRUE(lists(mixed.get(), "a.mov"));
  EXPECT_FALSE(lists(mixed.get(), "a.4"));
}

}  // namespace
}  // namespace tesmar::shell::gtk
