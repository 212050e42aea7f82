/*
 * Tests the readers that turn parsed JSON into download and compress requests. Each reader accepts
 * either an object with named keys or an array read by position. On refusal it returns an error
 * text, which the parameterised suites compare exactly. The helpers collapse a successful read to
 * a fixed marker, so an unexpected acceptance shows up as a plain mismatch.
 */
#include <gtest/gtest.h>

#include "requests/requests.h"

namespace tesmar::requests {
namespace {

using Json = nlohmann::json;

// One refusal row. operator<< prints only the name, so a failing parameter is reported by it.
struct ErrorCase {
  const char* name;
  const char* request_json;
  const char* message;
  friend std::ostream& operator<<(std::ostream& out, const ErrorCase& c) { return out << c.name; }
};

// Returns the reader's error, or the text <accepted> when the JSON was taken, so a wrongly
// accepted case fails with a readable value.
std::string download_error(const char* text) {
  auto read = read_download_request(Json::parse(text));
  return read ? "<accepted>" : read.error();
}

// Same as download_error, but for compress requests.
std::string compress_error(const char* text) {
  auto read = read_compress_request(Json::parse(text));
  return read ? "<accepted>" : read.error();
}

class DownloadRequestRefusal : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DownloadRequestRefusal, NamesWhatDidNotFit) {
  EXPECT_EQ(download_error(GetParam().request_json), GetParam().message);
}

// The rows pin down the rules the download reader keeps. outDir is required, and audioOnly and
// useBrowserCookies accept only JSON booleans, so null, 0 and strings are refused rather than
// converted. Key names are case-sensitive. An array must hold three or four elements, with each
// element's type checked before the length. A scalar or null request is refused as a whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadRequestRefusal,
    ::testing::Values(
        ErrorCase{"missing_out_dir", R"({"url":"https://a","audioOnly":false})", "missing field `outDir`"},
        ErrorCase{"audio_only_as_string", R"({"url":"u","audioOnly":"true","outDir":"d"})",
                  "invalid type: string \"true\", expected a boolean"},
        ErrorCase{"cookies_null", R"({"url":"u","audioOnly":true,"outDir":"d","useBrowserCookies":null})",
                  "invalid type: null, expected a boolean"},
        ErrorCase{"cookies_zero", R"({"url":"u","audioOnly":true,"outDir":"d","useBrowserCookies":0})",
                  "invalid type: integer `0`, expected a boolean"},
        ErrorCase{"cookies_string", R"({"url":"u","audioOnly":true,"outDir":"d","useBrowserCookies":"false"})",
                  "invalid type: string \"false\", expected a boolean"},
        ErrorCase{"array_of_two_texts", R"(["https://a","b"])", "invalid type: string \"b\", expected a boolean"},
        ErrorCase{"array_of_six", R"(["u",true,"d",false,1,2])", "invalid length 6, expected fewer elements in array"},
        ErrorCase{"empty_array", R"([])", "invalid length 0, expected struct DownloadRequest with 4 elements"},
        ErrorCase{"array_of_two_right", R"(["u",true])",
                  "invalid length 2, expected struct DownloadRequest with 4 elements"},
        ErrorCase{"link_as_string", R"("https://a")",
                  "invalid type: string \"https://a\", expected struct DownloadRequest"},
        ErrorCase{"null", R"(null)", "invalid type: null, expected struct DownloadRequest"},
        ErrorCase{"only_capital_url", R"({"URL":"u","audioOnly":true,"outDir":"d"})", "missing field `url`"},
        // Keys are examined in ascending byte order: audioOnly before outDir before url.
        ErrorCase{"early_key_type_error_wins", R"({"url":5,"audioOnly":1})",
                  "invalid type: integer `1`, expected a boolean"},
        ErrorCase{"type_error_before_missing_field", R"({"outDir":false})",
                  "invalid type: boolean `false`, expected a string"},
        ErrorCase{"wrong_element_before_length", R"([1])", "invalid type: integer `1`, expected a string"}),
    [](const auto& info) { return info.param.name; });

// Compress refusals, compared by exact text like the download suite.
class CompressRequestRefusal : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CompressRequestRefusal, NamesWhatDidNotFit) {
  EXPECT_EQ(compress_error(GetParam().request_json), GetParam().message);
}

// Builds a complete compress object as one string literal with the height text spliced in, so each
// row varies only the height. h must itself be a string literal.
#define COMPRESS_FIELDS_WITH_HEIGHT(h)                                                       \
  "{\"input\":\"i\",\"outputDir\":\"\",\"codec\":\"av1\",\"quality\":\"high\",\"height\":" h \
  ",\"aspect\":\"original\",\"container\":\"mp4\"}"

INSTANTIATE_TEST_SUITE_P(
    Cases, CompressRequestRefusal,
    ::testing::Values(ErrorCase{"fractional_height", COMPRESS_FIELDS_WITH_HEIGHT("720.5"),
                                "invalid type: floating point `720.5`, expected u32"},
                      ErrorCase{"whole_float_height", COMPRESS_FIELDS_WITH_HEIGHT("720.0"),
                                "invalid type: floating point `720.0`, expected u32"},
                      ErrorCase{"exponent_height", COMPRESS_FIELDS_WITH_HEIGHT("7.2e2"),
                                "invalid type: floating point `720.0`, expected u32"},
                      ErrorCase{"negative_height", COMPRESS_FIELDS_WITH_HEIGHT("-1"),
                                "invalid value: integer `-1`, expected u32"},
                      ErrorCase{"too_large_height", COMPRESS_FIELDS_WITH_HEIGHT("4294967296"),
                                "invalid value: integer `4294967296`, expected u32"},
                      ErrorCase{"string_height", COMPRESS_FIELDS_WITH_HEIGHT("\"720\""),
                                "invalid type: string \"720\", expected u32"},
                      ErrorCase{"missing_quality_and_container",
                                R"({"input":"i","outputDir":"","codec":"av1","height":720,"aspect":"original"})",
                                "missing field `quality`"},
                      ErrorCase{"codec_type_before_missing_input", R"({"codec":1,"outputDir":"","quality":"q"})",
                                "invalid type: integer `1`, expected a string"},
                      ErrorCase{"array_of_six", R"(["i","","av1","high",720,"original"])",
                                "invalid length 6, expected struct CompressRequest with 7 elements"},
                      ErrorCase{"array_of_eight", R"(["i","","av1","high",720,"original","mp4",0])",
                                "invalid length 8, expected fewer elements in array"},
                      ErrorCase{"number", R"(3)", "invalid type: integer `3`, expected struct CompressRequest"}),
    [](const auto& info) { return info.param.name; });

// Unknown keys such as title and the differently cased URL are ignored, and an empty outDir is
// accepted. An absent cookie flag reads as false.
TEST(DownloadRequest, ObjectFormTakesKnownKeysAndIgnoresOthers) {
  auto read = read_download_request(
      Json::parse(R"({"title":"x","URL":"other","url":" https://a ","audioOnly":true,"outDir":""})"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->url, " https://a ");  // taken as sent; the job trims
  EXPECT_TRUE(read->audio_only);
  EXPECT_EQ(read->out_dir, "");
  EXPECT_FALSE(read->use_browser_cookies);
}

TEST(DownloadRequest, CookiesFlagIsTakenWhenPresent) {
  auto read =
      read_download_request(Json::parse(R"({"url":"u","audioOnly":false,"outDir":"d","useBrowserCookies":true})"));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->use_browser_cookies);
}

// The fourth array element is the cookie flag. With three elements the flag defaults to false.
TEST(DownloadRequest, ArrayFormOfThreeOrFourElements) {
  auto three = read_download_request(Json::parse(R"(["u",false,"d"])"));
  ASSERT_TRUE(three);
  EXPECT_FALSE(three->use_browser_cookies);
  auto four = read_download_request(Json::parse(R"(["u",false,"d",true])"));
  ASSERT_TRUE(four);
  EXPECT_TRUE(four->use_browser_cookies);
  EXPECT_EQ(four->out_dir, "d");
}

// Both ends of the u32 range are accepted. The array form maps positions in the order input,
// outputDir, codec, quality, height, aspect, container.
TEST(CompressRequest, TakesHeightBoundsAndBothForms) {
  auto zero = read_compress_request(Json::parse(COMPRESS_FIELDS_WITH_HEIGHT("0")));
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->height, 0u);
  auto max = read_compress_request(Json::parse(COMPRESS_FIELDS_WITH_HEIGHT("4294967295")));
  ASSERT_TRUE(max);
  EXPECT_EQ(max->height, 4294967295u);
  auto array = read_compress_request(Json::parse(R"(["in.mp4","out","av1","low",480,"9:16","mkv"])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->input, "in.mp4");
  EXPECT_EQ(array->output_dir, "out");
  EXPECT_EQ(array->codec, "av1");
  EXPECT_EQ(array->quality, "low");
  EXPECT_EQ(array->height, 480u);
  EXPECT_EQ(array->aspect, "9:16");
  EXPECT_EQ(array->container, "mkv");
}

// The test requires the last of two input values, b, to be the one taken.
TEST(CompressRequest, RepeatedKeyKeepsTheLastValue) {
  auto read = read_compress_request(Json::parse(
      R"({"input":"a","input":"b","outputDir":"","codec":"av1","quality":"q","height":1,"aspect":"a","container":"c"})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->input, "b");
}

}  // namespace
}  // namespace tesmar::requests
