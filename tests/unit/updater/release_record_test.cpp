/*
 * Checks the RFC 3339 date-time validator and the decoder that turns a release record's JSON into
 * a version, optional notes and publication date, and a map of packages keyed by platform. The
 * valid cases show which fields are read and which are ignored. The invalid cases pin one error
 * message per bad field, naming that field or its path under platforms.
 */
#include <gtest/gtest.h>

#include "updater/release_record.h"
#include "updater/rfc3339.h"

namespace tesmar::updater {
namespace {

// Validation goes beyond shape. 2024 is a leap year but 2023 and 2100 are not, and April has 30
// days. Second 60 is accepted while hour 24 and minute 60 are not. A lowercase t or z is allowed,
// a fraction needs digits, an offset needs its colon, and the zone, two-digit month and time part
// are required.
TEST(Rfc3339, DateTimesAreCheckedFieldByField) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"2024-05-01T12:30:00Z", true},      {"2024-05-01t12:30:00z", true},   {"2024-05-01T12:30:00.123456+08:00", true},
      {"2024-02-29T00:00:00-00:30", true}, {"2016-12-31T23:59:60Z", true},   {"2023-02-29T00:00:00Z", false},
      {"2100-02-29T00:00:00Z", false},     {"2024-04-31T00:00:00Z", false},  {"2024-13-01T00:00:00Z", false},
      {"2024-05-01T24:00:00Z", false},     {"2024-05-01T12:60:00Z", false},  {"2024-05-01T12:30:00", false},
      {"2024-05-01 12:30:00Z", false},     {"2024-05-01T12:30:00.Z", false}, {"2024-05-01T12:30:00+0800", false},
      {"2024-05-01T12:30:00Z ", false},    {"2024-5-01T12:30:00Z", false},   {"2024-05-01", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_rfc3339_date_time(c.text), c.valid) << c.text;
}

TEST(ReleaseRecord, ValidRecordsAreReadWithTheirPackages) {
  // The two leading lowercase v characters are dropped before the version is parsed, while an
  // uppercase V is refused further down. Unknown keys are ignored both at the top level and inside
  // a platform entry.
  auto per_platform = decode_release_record(R"({"version":"vv0.2.0","notes":"","pub_date":null,"unknown":[1],
      "platforms":{"linux-x86_64":{"url":"https://example.com/a","signature":"c2ln"},
                   "windows-x86_64":{"url":"https://example.com/b","signature":"c2lnMg==","extra":1}}})");
  ASSERT_TRUE(per_platform) << per_platform.error();
  EXPECT_EQ(to_string(per_platform->version), "0.2.0");
  // An empty notes string stays a present empty string, unlike the null notes of the next record,
  // which becomes nullopt.
  EXPECT_EQ(per_platform->notes, "");
  EXPECT_EQ(per_platform->pub_date, std::nullopt);
  EXPECT_TRUE(per_platform->per_platform);
  EXPECT_EQ(per_platform->packages.at("linux-x86_64").url, "https://example.com/a");
  EXPECT_EQ(per_platform->packages.at("windows-x86_64").signature, "c2lnMg==");

  // Without "platforms" the record describes one package; a null "platforms" is absent.
  auto single = decode_release_record(
      R"({"name":"1.0.0-rc.1","platforms":null,"url":"http://example.com/p.sh","signature":"c2ln","notes":null})");
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(to_string(single->version), "1.0.0-rc.1");
  EXPECT_EQ(single->notes, std::nullopt);
  EXPECT_FALSE(single->per_platform);
  // A single-package record files its package under the empty platform key, and a plain http
  // address is accepted for it.
  EXPECT_EQ(single->packages.at("").url, "http://example.com/p.sh");

  // With "platforms", the record's own url and signature are not looked at.
  auto ignored = decode_release_record(R"({"version":"1.0.0","url":5,"signature":null,"platforms":{}})");
  ASSERT_TRUE(ignored) << ignored.error();
  EXPECT_TRUE(ignored->packages.empty());
}

// Apart from the bodies that are not JSON maps, each case breaks one field. A missing field reads
// "missing field `x`", a present but bad one gets the prefix "invalid `x`:", and inside platforms
// the path is named, as in platforms.other. Version errors carry the semver parser's own reason.
TEST(ReleaseRecord, EveryInvalidFieldMakesTheRecordInvalidAndIsNamed) {
  const struct {
    const char* body;
    const char* error;
  } cases[] = {
      {"", "the release record is not JSON"},
      {"{\"version\":\"1.0.0\"", "the release record is not JSON"},
      {"[1]", "the release record is sequence, not a map"},
      {"\"1.0.0\"", "the release record is string \"1.0.0\", not a map"},
      {R"({"url":"https://e.com/p","signature":"s"})", "missing field `version`"},
      {R"({"version":"1.0.0","name":"1.0.0","url":"https://e.com/p","signature":"s"})",
       "the record has both `version` and `name`"},
      {R"({"version":1,"url":"https://e.com/p","signature":"s"})",
       "invalid `version`: invalid type: integer `1`, expected a string"},
      {R"({"version":null,"url":"https://e.com/p","signature":"s"})",
       "invalid `version`: invalid type: null, expected a string"},
      {R"({"version":"1.0","url":"https://e.com/p","signature":"s"})",
       "invalid `version`: unexpected end of input while parsing minor version number"},
      {R"({"name":"V1.0.0","url":"https://e.com/p","signature":"s"})",
       "invalid `name`: unexpected character 'V' while parsing major version number"},
      {R"({"version":"1.0.0","notes":5,"url":"https://e.com/p","signature":"s"})",
       "invalid `notes`: invalid type: integer `5`, expected a string or null"},
      {R"({"version":"1.0.0","pub_date":"yesterday","url":"https://e.com/p","signature":"s"})",
       "invalid `pub_date`: \"yesterday\" is not an RFC 3339 date-time"},
      {R"({"version":"1.0.0","pub_date":7,"url":"https://e.com/p","signature":"s"})",
       "invalid `pub_date`: invalid type: integer `7`, expected a string or null"},
      {R"({"version":"1.0.0","signature":"s"})", "missing field `url`"},
      {R"({"version":"1.0.0","url":"https://e.com/p"})", "missing field `signature`"},
      {R"({"version":"1.0.0","url":"not a url","signature":"s"})", "invalid `url`: Bad scheme"},
      // An address is taken whole or not at all: nothing after a NUL is dropped, and one the
      // parser would not read back (a host escape it decodes into a control) is refused.
      {R"({"version":"1.0.0","url":"https://e.com/p\u0000.evil","signature":"s"})",
       "invalid `url`: Malformed input to a URL function"},
      {R"({"version":"1.0.0","url":"https://e%7f.com/p","signature":"s"})", "invalid `url`: Bad hostname"},
      {R"({"version":"1.0.0","url":"https://e.com/p","signature":false})",
       "invalid `signature`: invalid type: boolean `false`, expected a string"},
      {R"({"version":"1.0.0","platforms":[]})", "invalid `platforms`: invalid type: sequence, expected a map"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":"https://e.com/p"}})",
       "invalid `platforms.linux-x86_64`: invalid type: string \"https://e.com/p\", expected a map"},
      {R"({"version":"1.0.0","platforms":{"other":{"url":"https://e.com/p"}}})",
       "invalid `platforms.other`: missing field `signature`"},
  };
  for (const auto& c : cases) {
    auto record = decode_release_record(c.body);
    ASSERT_FALSE(record) << c.body;
    EXPECT_EQ(record.error(), c.error) << c.body;
  }
}

}  // namespace
}  // namespace tesmar::updater
