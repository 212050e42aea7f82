/*
 * Tests parse_binary_manifest, which reads a JSON manifest of helper binaries and checks it
 * against an expected target and a table of allowed targets. The file also covers the helpers for
 * digests, kind names and file names. Manifests are built as text from Item records whose fields
 * hold raw JSON, so a case can put a wrong type or an extra key into one slot. The cases fix the
 * order of checks: expected target first (even before the text is read), then manifest target,
 * then schema version, then each item in turn, reporting the first fault found. Faults of
 * structure or type all come back as InvalidJson, naming the line and column where reading
 * stopped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binaries/manifest.h"
#include "json/json_text.h"

namespace tesmar::binaries {
namespace {

constexpr std::string_view kLinux = "x86_64-unknown-linux-gnu";
constexpr std::string_view kWindows = "x86_64-pc-windows-msvc";
// A well-formed digest: 64 lowercase hexadecimal characters.
const std::string kDigest(64, 'a');

// One item as JSON, each value written as raw JSON so that a case can put any type there.
struct Item {
  std::string kind = R"("ffmpeg")";
  std::string version = R"("5.1")";
  std::string file_name = R"("ffmpeg-x86_64-unknown-linux-gnu")";
  std::string sha256 = "\"" + kDigest + "\"";
  std::string license = R"("GPL-2.0-or-later")";
  std::string source_url = R"("https://ffmpeg.org")";

  // Writes the six keys in a fixed order and pastes each value unquoted. A value must therefore
  // already be JSON text, or be deliberately broken, as when a case appends an extra key after a
  // value.
  std::string text() const {
    return R"({"kind": )" + kind + R"(, "version": )" + version + R"(, "fileName": )" + file_name + R"(, "sha256": )" +
           sha256 + R"(, "license": )" + license + R"(, "sourceUrl": )" + source_url + "}";
  }
};

// Builds a valid item for a kind and target. The file name is kind-target, with ".exe" only when
// the target contains "windows": for example, ("node", kWindows) gives
// "node-x86_64-pc-windows-msvc.exe". The other fields keep their defaults.
Item item_of(std::string_view kind, std::string_view target = kLinux) {
  Item item;
  item.kind = "\"" + std::string(kind) + "\"";
  const std::string suffix = target.find("windows") != std::string_view::npos ? ".exe" : "";
  item.file_name = "\"" + std::string(kind) + "-" + std::string(target) + suffix + "\"";
  return item;
}

// Joins the item texts with commas. schema_version is pasted raw too, so a case can give it as a
// string, a fraction or an out-of-range number.
std::string manifest(const std::vector<Item>& items, std::string_view target = kLinux,
                     std::string_view schema_version = "1") {
  std::string list;
  for (const auto& item : items) list += (list.empty() ? "" : ", ") + item.text();
  return "{\"schemaVersion\": " + std::string(schema_version) + ", \"target\": \"" + std::string(target) +
         "\", \"binaries\": [" + list + "]}";
}

// Flattens a parse result to one string, "accepted" on success or the error message otherwise, so
// a single EXPECT_EQ covers both outcomes.
std::string error_of(std::string_view json, std::string_view expected = kLinux,
                     const TargetTable& table = LINUX_TARGETS) {
  auto parsed = parse_binary_manifest(json, expected, table);
  if (parsed) return "accepted";
  return parsed.error().message();
}

// Takes the item by value and sets one member through a pointer to member. Nested calls such as
// with(with(item, a, x), b, y) can change two fields without altering the caller's item.
Item with(Item item, std::string Item::*field, std::string value) {
  item.*field = std::move(value);
  return item;
}

// One refusal case: the manifest text, the target and table handed to the parser, and the exact
// message expected. The table is held by pointer so the cases can sit in a vector.
struct Refusal {
  const char* name;
  std::string json;
  std::string expected_target;
  const TargetTable* table;
  std::string message;
};

TEST(HelperManifest, EachFaultIsReportedWithItsMessage) {
  // A valid item that most cases alter in one or two fields.
  const Item ffmpeg = item_of("ffmpeg");
  // Target names are compared exactly, so capitals or a trailing blank make the expected target
  // unsupported. The kind check comes before the duplicate check, the duplicate check before the
  // empty-version check, and the file name before the digest. Within one item, version, license
  // and sourceUrl are tested for emptiness in that order, and a version of blanks (including a
  // non-ASCII blank) counts as empty.
  const std::vector<Refusal> cases = {
      {"expected target in capitals wins over broken JSON", "{ broken", "X86_64-unknown-linux-gnu", &LINUX_TARGETS,
       "unsupported expected_target 'X86_64-unknown-linux-gnu'; only Linux x64/ARM64 GNU targets are allowed"},
      {"expected target with a trailing blank", manifest({}), "x86_64-unknown-linux-gnu ", &LINUX_TARGETS,
       "unsupported expected_target 'x86_64-unknown-linux-gnu '; only Linux x64/ARM64 GNU targets are allowed"},
      {"a Linux target is not a Windows one", manifest({}), std::string(kLinux), &WINDOWS_TARGETS,
       "unsupported expected_target 'x86_64-unknown-linux-gnu'; only Windows x64/ARM64 MSVC targets are allowed"},
      {"manifest for an unknown target", manifest({}, "i686-pc-windows-msvc"), std::string(kWindows), &WINDOWS_TARGETS,
       "unsupported manifest target 'i686-pc-windows-msvc'; only Windows x64/ARM64 MSVC targets are allowed"},
      {"manifest for the other Windows target", manifest({}, "aarch64-pc-windows-msvc"), std::string(kWindows),
       &WINDOWS_TARGETS,
       "manifest target 'aarch64-pc-windows-msvc' does not match expected target 'x86_64-pc-windows-msvc'"},
      {"manifest for the other Linux target", manifest({}, "aarch64-unknown-linux-gnu"), std::string(kLinux),
       &LINUX_TARGETS,
       "manifest target 'aarch64-unknown-linux-gnu' does not match expected target 'x86_64-unknown-linux-gnu'"},
      {"schema version 2", manifest({}, kLinux, "2"), std::string(kLinux), &LINUX_TARGETS,
       "unsupported manifest schemaVersion 2; expected 1"},
      {"target checks come before the schema version", manifest({}, "aarch64-unknown-linux-gnu", "2"),
       std::string(kLinux), &LINUX_TARGETS,
       "manifest target 'aarch64-unknown-linux-gnu' does not match expected target 'x86_64-unknown-linux-gnu'"},
      {"kind in capitals", manifest({with(ffmpeg, &Item::kind, R"("YT-DLP")")}), std::string(kLinux), &LINUX_TARGETS,
       "binary item 0 has unknown kind 'YT-DLP'"},
      {"kind with a blank before it", manifest({with(ffmpeg, &Item::kind, R"(" yt-dlp")")}), std::string(kLinux),
       &LINUX_TARGETS, "binary item 0 has unknown kind ' yt-dlp'"},
      {"same kind twice, even with an empty version", manifest({ffmpeg, with(ffmpeg, &Item::version, R"("")")}),
       std::string(kLinux), &LINUX_TARGETS, "binary manifest contains duplicate kind 'ffmpeg'"},
      {"version of blanks only", manifest({item_of("yt-dlp"), with(ffmpeg, &Item::version, "\" \\t\u3000\"")}),
       std::string(kLinux), &LINUX_TARGETS, "binary item 1 has empty version"},
      {"empty licence", manifest({with(ffmpeg, &Item::license, R"("  ")")}), std::string(kLinux), &LINUX_TARGETS,
       "binary item 0 has empty license"},
      {"empty source URL", manifest({with(ffmpeg, &Item::source_url, R"("")")}), std::string(kLinux), &LINUX_TARGETS,
       "binary item 0 has empty sourceUrl"},
      {"empty fields are tested in order",
       manifest({with(with(ffmpeg, &Item::license, R"("")"), &Item::version, R"("")")}), std::string(kLinux),
       &LINUX_TARGETS, "binary item 0 has empty version"},
      {"file name without the target",
       manifest({item_of("yt-dlp", kWindows), item_of("ffmpeg", kWindows),
                 with(item_of("ffprobe", kWindows), &Item::file_name, R"("ffprobe.exe")")},
                kWindows),
       std::string(kWindows), &WINDOWS_TARGETS,
       "binary item 2 (ffprobe) has invalid fileName 'ffprobe.exe'; expected 'ffprobe-x86_64-pc-windows-msvc.exe'"},
      {"file name for the other target",
       manifest({with(item_of("node", kWindows), &Item::file_name, R"("node-aarch64-pc-windows-msvc.exe")")}, kWindows),
       std::string(kWindows), &WINDOWS_TARGETS,
       "binary item 0 (node) has invalid fileName 'node-aarch64-pc-windows-msvc.exe'; expected "
       "'node-x86_64-pc-windows-msvc.exe'"},
      {"Linux file names carry no suffix",
       manifest({with(ffmpeg, &Item::file_name, R"("ffmpeg-x86_64-unknown-linux-gnu.exe")")}), std::string(kLinux),
       &LINUX_TARGETS,
       "binary item 0 (ffmpeg) has invalid fileName 'ffmpeg-x86_64-unknown-linux-gnu.exe'; expected "
       "'ffmpeg-x86_64-unknown-linux-gnu'"},
      {"file name is tested before the digest",
       manifest({with(with(ffmpeg, &Item::file_name, R"("ffmpeg")"), &Item::sha256, R"("x")")}), std::string(kLinux),
       &LINUX_TARGETS,
       "binary item 0 (ffmpeg) has invalid fileName 'ffmpeg'; expected 'ffmpeg-x86_64-unknown-linux-gnu'"},
      {"digest of 63 digits", manifest({with(ffmpeg, &Item::sha256, "\"" + std::string(63, 'a') + "\"")}),
       std::string(kLinux), &LINUX_TARGETS, "binary item 0 has invalid sha256; expected 64 hexadecimal characters"},
      {"digest of 65 digits", manifest({with(ffmpeg, &Item::sha256, "\"" + std::string(65, 'a') + "\"")}),
       std::string(kLinux), &LINUX_TARGETS, "binary item 0 has invalid sha256; expected 64 hexadecimal characters"},
      {"digest with a blank", manifest({with(ffmpeg, &Item::sha256, "\" " + std::string(64, 'a') + "\"")}),
       std::string(kLinux), &LINUX_TARGETS, "binary item 0 has invalid sha256; expected 64 hexadecimal characters"},
      {"digest with a non-hexadecimal letter",
       manifest({with(ffmpeg, &Item::sha256, "\"" + std::string(63, 'a') + "g\"")}), std::string(kLinux),
       &LINUX_TARGETS, "binary item 0 has invalid sha256; expected 64 hexadecimal characters"},
      {"source URL with a leading blank", manifest({with(ffmpeg, &Item::source_url, R"(" https://ffmpeg.org")")}),
       std::string(kLinux), &LINUX_TARGETS, "binary item 0 has invalid sourceUrl; an https URL is required"},
      {"only the first faulty item counts",
       manifest({with(ffmpeg, &Item::source_url, R"("http://a")"), with(ffmpeg, &Item::kind, R"("?")")}),
       std::string(kLinux), &LINUX_TARGETS, "binary item 0 has invalid sourceUrl; an https URL is required"},
  };
  // The case name goes into the failure output, so a failing entry can be found in the long list.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.json, c.expected_target, *c.table), c.message) << c.name;
  }
}

TEST(HelperManifest, ValidManifestGivesEntriesInOrderWithDigestsLowered) {
  Item ytdlp = item_of("yt-dlp", kWindows);
  // Surrounding blanks in a version are kept as given; only a version that is empty after trimming
  // is refused.
  ytdlp.version = R"(" local-staged ")";
  // A mixed-case digest of 32 'A' and 32 'f'; the entry stores it lowered.
  ytdlp.sha256 = "\"" + std::string(32, 'A') + std::string(32, 'f') + "\"";
  const auto parsed = parse_binary_manifest(
      manifest({ytdlp, item_of("ffmpeg", kWindows), item_of("ffprobe", kWindows), item_of("node", kWindows)}, kWindows),
      kWindows, WINDOWS_TARGETS);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(parsed->target, kWindows);
  EXPECT_EQ(parsed->schema_version, 1u);
  ASSERT_EQ(parsed->entries.size(), 4u);
  const auto& first = parsed->entries[0];
  EXPECT_EQ(first.kind, BinaryKind::YtDlp);
  EXPECT_EQ(first.version, " local-staged ");
  EXPECT_EQ(first.file_name, "yt-dlp-x86_64-pc-windows-msvc.exe");
  EXPECT_EQ(first.sha256, std::string(32, 'a') + std::string(32, 'f'));
  EXPECT_EQ(first.license, "GPL-2.0-or-later");
  EXPECT_EQ(first.source_url, "https://ffmpeg.org");
  // Entries keep manifest order, so the fourth entry is the last item written.
  EXPECT_EQ(parsed->entries[3].kind, BinaryKind::Node);
}

TEST(HelperManifest, EmptyBinariesListIsValid) {
  // A manifest without items parses to zero entries; no kind is required.
  const auto parsed = parse_binary_manifest(manifest({}), kLinux, LINUX_TARGETS);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->entries.empty());
}

TEST(HelperManifest, KeysMayComeInAnyOrderAndRecordsMayBeArrays) {
  const std::string digest = "\"" + kDigest + "\"";
  // The same single item is written in four forms. The first reverses the keys. The second uses
  // positional arrays, ordered schemaVersion, target, binaries for the root and kind, version,
  // fileName, sha256, license, sourceUrl for an item. The third mixes an object root with an array
  // item, and the fourth adds trailing white space.
  const std::vector<std::pair<const char*, std::string>> forms = {
      {"keys reversed", R"({"binaries": [{"sourceUrl": "https://ffmpeg.org", "license": "L", "sha256": )" + digest +
                            R"(, "fileName": "ffmpeg-x86_64-unknown-linux-gnu", "version": "5", "kind": "ffmpeg"}],
          "target": "x86_64-unknown-linux-gnu", "schemaVersion": 1})"},
      {"root and item as arrays",
       R"([1, "x86_64-unknown-linux-gnu", [["ffmpeg", "5", "ffmpeg-x86_64-unknown-linux-gnu", )" + digest +
           R"(, "L", "https://ffmpeg.org"]]])"},
      {"object root, array item", R"({"schemaVersion": 1, "target": "x86_64-unknown-linux-gnu", "binaries": [["ffmpeg",
          "5", "ffmpeg-x86_64-unknown-linux-gnu", )" +
                                      digest + R"(, "L", "https://ffmpeg.org"]]})"},
      {"white space after the value", manifest({item_of("ffmpeg")}) + " \t\r\n"},
  };
  for (const auto& [name, json] : forms) {
    const auto parsed = parse_binary_manifest(json, kLinux, LINUX_TARGETS);
    ASSERT_TRUE(parsed) << name << ": " << parsed.error().message();
    ASSERT_EQ(parsed->entries.size(), 1u) << name;
    EXPECT_EQ(parsed->entries[0].kind, BinaryKind::Ffmpeg) << name;
    EXPECT_EQ(parsed->entries[0].source_url, "https://ffmpeg.org") << name;
  }
}

TEST(HelperManifest, TextThatBreaksTheReadingRulesIsInvalidJson) {
  const Item ffmpeg = item_of("ffmpeg");
  const std::string items = "[" + ffmpeg.text() + "]";
  // Each case breaks the reading rules rather than a value check. These include unknown, missing
  // or repeated keys, wrong JSON types, a schema version given as a string, a fraction, a negative
  // number or 2^32, text after the root, a byte order mark, arrays of the wrong length and an
  // extra level of nesting. All of them must give InvalidJson, not a later check's message.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"unknown root key", R"({"schemaVersion": 1, "target": "x86_64-unknown-linux-gnu", "binaries": [], "x": 1})"},
      {"unknown item key", manifest({with(ffmpeg, &Item::source_url, R"("https://ffmpeg.org", "extra": "")")})},
      {"missing root key", R"({"schemaVersion": 1, "binaries": []})"},
      {"missing item key",
       R"({"schemaVersion": 1, "target": "x86_64-unknown-linux-gnu", "binaries": [{"kind": "ffmpeg"}]})"},
      {"root key twice",
       R"({"schemaVersion": 1, "schemaVersion": 1, "target": "x86_64-unknown-linux-gnu", "binaries": []})"},
      {"item key twice", manifest({with(ffmpeg, &Item::version, R"("5", "version": "5")")})},
      {"number where a string belongs", manifest({with(ffmpeg, &Item::version, "5")})},
      {"null where a string belongs", manifest({with(ffmpeg, &Item::license, "null")})},
      {"string where the list belongs",
       R"({"schemaVersion": 1, "target": "x86_64-unknown-linux-gnu", "binaries": "no"})"},
      {"schema version as a string", manifest({}, kLinux, R"("1")")},
      {"schema version 1.0", manifest({}, kLinux, "1.0")},
      {"schema version -1", manifest({}, kLinux, "-1")},
      {"schema version 2^32", manifest({}, kLinux, "4294967296")},
      {"text after the root object", manifest({}) + " {}"},
      {"a second value", manifest({}) + manifest({})},
      {"root as a string", R"("manifest")"},
      {"empty text", ""},
      {"byte order mark", "\xEF\xBB\xBF" + manifest({})},
      {"array root too short", R"([1, "x86_64-unknown-linux-gnu"])"},
      {"array root too long", R"([1, "x86_64-unknown-linux-gnu", [], 4])"},
      {"array item too short", R"([1, "x86_64-unknown-linux-gnu", [["ffmpeg"]]])"},
      {"nested object in an item", manifest({with(ffmpeg, &Item::license, "{}")})},
      {"items wrapped once more",
       R"({"schemaVersion": 1, "target": "x86_64-unknown-linux-gnu", "binaries": [)" + items + "]}"},
  };
  for (const auto& [name, json] : cases) {
    auto parsed = parse_binary_manifest(json, kLinux, LINUX_TARGETS);
    ASSERT_FALSE(parsed) << name;
    // Only the variant alternative of the reason is checked; the message is printed when the check
    // fails.
    EXPECT_TRUE(std::holds_alternative<ManifestError::InvalidJson>(parsed.error().reason))
        << name << ": " << parsed.error().message();
  }
}

TEST(HelperManifest, InvalidJsonNamesWhereTheReaderStopped) {
  const std::vector<std::tuple<const char*, std::string, std::string>> cases = {
      {"syntax error on the third line", "{\n  \"schemaVersion\": 1,\n  \"target\" x",
       "invalid binary manifest JSON at line 3, column 12"},
      {"repeated key, CRLF line ends", "{\r\n  \"target\": \"a\",\r\n  \"target\": \"b\"}",
       "invalid binary manifest JSON at line 3, column 10"},
      {"missing key at the closing brace", "{\"schemaVersion\": 1}",
       "invalid binary manifest JSON at line 1, column 20"},
      {"text ends early", "{\n", "invalid binary manifest JSON at line 2, column 1"},
  };
  for (const auto& [name, json, message] : cases) {
    EXPECT_EQ(error_of(json), message) << name;
  }
}

TEST(HelperManifest, SourceUrlMustBeAPlainHttpsUrl) {
  // Accepted: the lowercase https scheme, hosts made of dot-separated labels of letters, digits
  // and inner hyphens (a single label included), and a port from 1 to 65535 that may carry a plus
  // sign or leading zeros. Any path, query or fragment is accepted, non-ASCII bytes included.
  // Refused: other schemes or scheme case, empty hosts, labels that are empty or start or end with
  // a hyphen, user info, bracketed hosts, underscores, non-ASCII host bytes, ports that are empty,
  // zero, too large or not digits, and blanks, backslashes or control characters.
  const std::vector<std::pair<std::string, bool>> urls = {
      {"http://ffmpeg.org", false},
      {"HTTPS://ffmpeg.org", false},
      {"https://", false},
      {"https://ffmpeg.org/a b", false},
      {"https://ffmpeg.org/a\\b", false},
      {"https://ffmpeg.org/\x7f", false},
      {"https://ffmpeg.org\t", false},
      {"https:///path", false},
      {"https://?q", false},
      {"https://user@ffmpeg.org", false},
      {"https://a:1:2", false},
      {"https://[::1]:443/", false},
      {"https://ffmpeg.org:", false},
      {"https://ffmpeg.org:+", false},
      {"https://ffmpeg.org:0", false},
      {"https://ffmpeg.org:65536", false},
      {"https://ffmpeg.org:12a", false},
      {"https://:443", false},
      {"https://ffmpeg..org", false},
      {"https://ffmpeg.org.", false},
      {"https://.ffmpeg.org", false},
      {"https://-ffmpeg.org", false},
      {"https://ffmpeg-.org", false},
      {"https://ff_mpeg.org", false},
      {"https://m\xC3\xBCller.de", false},
      {"https://localhost", true},
      {"https://ffmpeg.org?x=1", true},
      {"https://ffmpeg.org#top", true},
      {"https://ffmpeg.org:8443/", true},
      {"https://ffmpeg.org:+8443", true},
      {"https://ffmpeg.org:065535", true},
      {"https://ffmpeg.org/m\xC3\xBCller?q=\xE2\x82\xAC", true},
      {"https://Git-Hub.com/yt-dlp/yt-dlp", true},
  };
  for (const auto& [url, passes] : urls) {
    // json::quote escapes the URL, so tabs, backslashes and raw bytes reach the parser as the
    // string's value instead of breaking the JSON.
    const std::string json = manifest({with(item_of("ffmpeg"), &Item::source_url, json::quote(url))});
    EXPECT_EQ(error_of(json), passes ? "accepted" : "binary item 0 has invalid sourceUrl; an https URL is required")
        << url;
  }
}

TEST(HelperManifest, Sha256IsNormalisedOnlyWhenExactly64HexDigits) {
  // Letters are lowered only when the text is exactly 64 hexadecimal digits. Anything else,
  // including a blank at either end, a "0x" prefix or the empty string, gives no value.
  EXPECT_EQ(normalize_sha256(std::string(64, 'F')), std::string(64, 'f'));
  EXPECT_EQ(normalize_sha256("0123456789ABCDEFabcdef" + std::string(42, '0')),
            "0123456789abcdefabcdef" + std::string(42, '0'));
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), " " + std::string(63, 'a'),
                                 std::string(63, 'a') + " ", "0x" + std::string(62, 'a'), std::string()}) {
    EXPECT_FALSE(normalize_sha256(bad)) << bad;
  }
}

TEST(HelperKinds, WireNamesAreExactAndFileNamesFollowTheTable) {
  // Wire names match exactly, with no case folding or trimming.
  EXPECT_EQ(sidecar_kind_from_name("pot-provider"), BinaryKind::PotProvider);
  EXPECT_EQ(sidecar_kind_from_name("gallery-dl"), BinaryKind::GalleryDl);
  EXPECT_EQ(sidecar_kind_from_name("aria2c"), BinaryKind::Aria2c);
  EXPECT_FALSE(sidecar_kind_from_name("Node"));
  EXPECT_FALSE(sidecar_kind_from_name("node "));
  EXPECT_FALSE(sidecar_kind_from_name(""));

  // File names are kind-target, with ".exe" for Windows targets. The target must be in the given
  // table and is compared case-sensitively; a refusal carries the target it refused.
  EXPECT_EQ(sidecar_file_name(BinaryKind::Ffmpeg, "x86_64-pc-windows-msvc", WINDOWS_TARGETS).value(),
            "ffmpeg-x86_64-pc-windows-msvc.exe");
  EXPECT_EQ(sidecar_file_name(BinaryKind::Node, "aarch64-pc-windows-msvc", WINDOWS_TARGETS).value(),
            "node-aarch64-pc-windows-msvc.exe");
  EXPECT_EQ(sidecar_file_name(BinaryKind::YtDlp, "aarch64-unknown-linux-gnu", LINUX_TARGETS).value(),
            "yt-dlp-aarch64-unknown-linux-gnu");
  const auto refused = sidecar_file_name(BinaryKind::Ffprobe, "x86_64-unknown-linux-gnu", WINDOWS_TARGETS);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().target, "x86_64-unknown-linux-gnu");
  EXPECT_FALSE(sidecar_file_name(BinaryKind::Ffprobe, "X86_64-PC-WINDOWS-MSVC", WINDOWS_TARGETS));
}

TEST(HelperKinds, CurrentTargetBelongsToThisPlatformsTable) {
  // The build's own table accepts the build's target, and the second check expects that table to
  // be the Linux one.
  EXPECT_TRUE(CURRENT_TARGET_TABLE.accepts(CURRENT_TARGET));
  EXPECT_EQ(&CURRENT_TARGET_TABLE, &LINUX_TARGETS);
}

}  // namespace
}  // namespace tesmar::binaries
