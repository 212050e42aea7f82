// check_for_update against a real HTTPS feed on 127.0.0.1 whose certificate comes from a
// test CA that the updater is told to trust through SSL_CERT_FILE.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "shell/headless/headless_app.h"
#include "update_fixtures.h"
#include "updater/update_commands.h"
#include "updater/updater.h"

namespace tesmar::updater {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using testing::LocalUpdateServer;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::TestCertificates;

constexpr const char* kNothingNewer =
    R"({"configured":true,"available":false,"currentVersion":"0.1.4","version":null,"notes":null})";

json entry(const std::string& url) { return {{"url", url}, {"signature", "c2lnbmF0dXJl"}}; }

class FeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(certificates_.error(), "");
    ASSERT_EQ(server_.error(), "");
  }

  // The answer of check_for_update, as the page receives it.
  std::string check(const std::vector<std::string>& endpoints) {
    // The second argument is the key text that install_test gives as a public key; a check only
    // reads the feed, so any text does here.
    auto app = std::make_shared<shell::HeadlessApp>(testing::update_context(endpoints, "unused"));
    auto status = check_for_update_command(app, std::nullopt);
    // A found status is serialised to the JSON the page receives, and a failure becomes "error "
    // plus its text, so each test can compare the whole answer with one string.
    return status ? serialize_update_status(*status) : "error " + status.error();
  }

  // Publishes the record as latest.json on the local server and checks that one endpoint.
  std::string check_record(const json& record) {
    server_.put("latest.json", record.dump());
    return check({server_.url("latest.json")});
  }

  // A minimal release record: the given version and a single linux-x86_64 entry whose package
  // address is the server's "package" path.
  json record(const std::string& version) const {
    return {{"version", version}, {"platforms", {{"linux-x86_64", entry(server_.url("package"))}}}};
  }

  TestCertificates certificates_;
  // Members are built in declaration order, so the certificates exist before this variable names
  // their CA and before the server uses them; the last test shows the check fails without it.
  ScopedEnv trusted_ca_{"SSL_CERT_FILE", certificates_.ca_file().string()};
  ScopedEnv no_automation_{"TESMAR_AUTOMATION", std::nullopt};
  // Serves with the "good" certificate, which the tests below accept for 127.0.0.1.
  LocalUpdateServer server_{certificates_, "good"};
};

TEST_F(FeedTest, TheFeedsVersionIsOfferedOnlyWhenNewerThanTheRunningOne) {
  struct Case {
    std::string version;
    bool newer;
  };
  // Pre-release and build suffixes matter: 0.1.5-beta.1 and 0.1.4+1 count as newer than 0.1.4, but
  // 0.1.4-rc.1 does not, and leading v's are ignored, so "vvv0.2.0" is offered.
  const Case cases[] = {
      {"0.2.0", true},    {"0.1.5-beta.1", true}, {"0.1.4+1", true},     {"v0.2.0", true},
      {"vvv0.2.0", true}, {"0.1.4", false},       {"0.1.4-rc.1", false}, {"0.1.3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    std::string version = c.version;
    while (version.starts_with('v')) version.erase(0, 1);
    const std::string offered =
        R"({"configured":true,"available":true,"currentVersion":"0.1.4","version":")" + version + R"(","notes":null})";
    EXPECT_EQ(check_record(record(c.version)), c.newer ? offered : kNothingNewer);
  }
}

TEST_F(FeedTest, ReleaseNotesReachTheAnswerAsGivenAndNullWhenAbsent) {
  // Each pair is the notes put in the record and the JSON expected for them: non-ASCII text with a
  // newline and quotes comes back escaped, an empty string stays empty, and a JSON null gives
  // null.
  const std::pair<json, std::string> cases[] = {
      {"修复了下载问题\n\"quoted\"", R"("修复了下载问题\n\"quoted\"")"},
      {"", R"("")"},
      {nullptr, "null"},
  };
  for (const auto& [notes, written] : cases) {
    json release = record("0.2.0");
    release["notes"] = notes;
    EXPECT_EQ(
        check_record(release),
        R"({"configured":true,"available":true,"currentVersion":"0.1.4","version":"0.2.0","notes":)" + written + "}");
  }
}

TEST_F(FeedTest, ARecordWithNameInsteadOfVersionOrWithoutPlatformsServesThisBuild) {
  // No "version" and no "platforms": the version comes from "name" and the package entry sits at
  // the record's top level, and it is still offered.
  json by_name = {{"name", "0.3.0"}, {"url", server_.url("package")}, {"signature", "c2ln"}};
  EXPECT_THAT(check_record(by_name), HasSubstr(R"("available":true,"currentVersion":"0.1.4","version":"0.3.0")"));
}

TEST_F(FeedTest, TheFeedsFailuresAreAnsweredWithTheCheckText) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  // Version 0.1.0 is older than the running 0.1.4, yet the missing linux-x86_64 package is still
  // an error, so the platform is looked up before the versions are compared.
  json no_platform = record("0.1.0");
  no_platform["platforms"] = {{"windows-x86_64", entry(server_.url("package"))}};
  json bad_date = record("0.2.0");
  // February 30 does not exist, so the date is refused even though its form is right.
  bad_date["pub_date"] = "2024-02-30T10:00:00Z";
  // The shared prefix of the errors that name the endpoint whose record was invalid.
  const std::string invalid = "error 暂时无法检查: invalid release record from " + server_.url("latest.json") + ": ";
  const Case cases[] = {
      {"not JSON", "<html>busy</html>", invalid + "the release record is not JSON"},
      {"no package for this platform, even when not newer", no_platform.dump(),
       "error 暂时无法检查: the release record has no package for this platform (tried linux-x86_64)"},
      {"invalid publication date", bad_date.dump(),
       invalid + "invalid `pub_date`: \"2024-02-30T10:00:00Z\" is not an RFC 3339 date-time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.put("latest.json", c.body);
    EXPECT_EQ(check({server_.url("latest.json")}), c.error);
  }
}

TEST_F(FeedTest, AFeedAnswerBeyondOneMebibyteIsRefusedNamingTheLimitAndTheNextEndpointIsTried) {
  // A record padded with blanks to exactly the limit is read; one byte more is not.
  const std::string text = record("0.2.0").dump();
  // Blanks after a JSON value are allowed, so padding up to exactly kMaxFeedBytes keeps the record
  // readable at the limit.
  const std::string at_limit = text + std::string(kMaxFeedBytes - text.size(), ' ');
  server_.put("at-limit.json", at_limit);
  // The same text with one blank more, kMaxFeedBytes + 1 bytes.
  server_.put("over-limit.json", at_limit + " ");
  const std::string offered = R"("available":true,"currentVersion":"0.1.4","version":"0.2.0")";
  EXPECT_THAT(check({server_.url("at-limit.json")}), HasSubstr(offered));
  const auto too_large = [&](const std::string& path) {
    return "error 暂时无法检查: the update feed's answer from " + server_.url(path) +
           " is larger than the 1 MiB allowed";
  };
  EXPECT_EQ(check({server_.url("over-limit.json")}), too_large("over-limit.json"));

  // Without a length and going on past the limit: the transfer stops at the limit, and a later
  // endpoint still answers.
  server_.put("latest.json", R"({"version":"0.2.0","notes":")");
  // Asks the server's endless path for kMaxFeedBytes plus 64 << 10 = 65,536 bytes more, so the
  // transfer runs past the limit.
  const std::string endless = "endless/" + std::to_string(kMaxFeedBytes + (64 << 10)) + "/latest.json";
  EXPECT_EQ(check({server_.url(endless)}), too_large(endless));
  server_.put("good.json", record("0.2.0").dump());
  // The too-large answer is not final: the second endpoint is tried and its offer is returned.
  EXPECT_THAT(check({server_.url(endless), server_.url("good.json")}), HasSubstr(offered));
}

TEST_F(FeedTest, NoContentMeansNoUpdateAndStopsAtThatEndpoint) {
  server_.put("latest.json", record("0.9.0").dump());
  // The feed with 0.9.0 is never fetched: a 204 ends the search with nothing newer, as the single
  // recorded request shows.
  EXPECT_EQ(check({server_.url("status/204"), server_.url("latest.json")}), kNothingNewer);
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(FeedTest, AnEndpointWithoutARecordGivesWayToTheNext) {
  server_.put("latest.json", record("0.2.0").dump());
  server_.put("broken.json", "{\"version\":");
  const std::string offered = R"("available":true,"currentVersion":"0.1.4","version":"0.2.0")";
  // A server error, a truncated JSON body and a refused connection on port 1 each pass on to the
  // next endpoint.
  EXPECT_THAT(check({server_.url("status/500"), server_.url("latest.json")}), HasSubstr(offered));
  EXPECT_THAT(check({server_.url("broken.json"), server_.url("latest.json")}), HasSubstr(offered));
  EXPECT_THAT(check({"https://127.0.0.1:1/latest.json", server_.url("latest.json")}), HasSubstr(offered));
}

TEST_F(FeedTest, WhenNoEndpointGivesARecordTheLastFailureOrNoRecordIsReported) {
  // With only a 404, there is no failure to report, so the generic text is given.
  EXPECT_EQ(check({server_.url("status/404")}),
            "error 暂时无法检查: could not fetch a valid release record from any update endpoint");
  server_.put("broken.json", "[]");
  // The 404 after the invalid record does not replace it: the reported failure is the one from
  // broken.json.
  EXPECT_EQ(check({server_.url("broken.json"), server_.url("status/404")}),
            "error 暂时无法检查: invalid release record from " + server_.url("broken.json") +
                ": the release record is sequence, not a map");
}

TEST_F(FeedTest, TheRequestAsksForJsonNamesTheUpdaterAndFillsThePlaceholders) {
  server_.put("linux/x86_64/0.1.4/latest.json", record("0.1.0").dump());
  // Both the percent-encoded "{{target}}" and the plain "{{arch}}" and "{{current_version}}" are
  // filled in; the record's 0.1.0 is older, so the answer is nothing newer.
  EXPECT_EQ(check({server_.url("%7B%7Btarget%7D%7D/{{arch}}/{{current_version}}/latest.json")}), kNothingNewer);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/linux/x86_64/0.1.4/latest.json");
  // A feed request asks for JSON and names the updater with the running version.
  EXPECT_EQ(requests[0]["accept"], "application/json");
  EXPECT_EQ(requests[0]["userAgent"], "tesmar-updater/0.1.4");
}

TEST_F(FeedTest, ACertificateThatIsNotTrustedOrNamesAnotherHostIsRefused) {
  server_.put("latest.json", record("0.2.0").dump());
  const struct {
    const char* cert;
    const char* reason;
  } cases[] = {{"self-signed", "certificate problem"}, {"wrong-host", "host name"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cert);
    // A second server with the named certificate; it serves its own files, so the record is put
    // there as well.
    LocalUpdateServer other(certificates_, c.cert);
    ASSERT_EQ(other.error(), "");
    other.put("latest.json", record("0.2.0").dump());
    const std::string answer = check({other.url("latest.json")});
    // The failure names the request's address first; the reason follows somewhere in the text.
    EXPECT_THAT(answer, StartsWith("error 暂时无法检查: error sending request for url (" + other.url("latest.json")));
    EXPECT_THAT(answer, HasSubstr(c.reason));
  }
  // The test CA is trusted only because SSL_CERT_FILE names it.
  ScopedEnv system_trust("SSL_CERT_FILE", std::nullopt);
  EXPECT_THAT(check({server_.url("latest.json")}), StartsWith("error 暂时无法检查: error sending request"));
}

TEST_F(FeedTest, AFeedThatStallsAfterItsHeadersFailsOnceNothingArrivesForTheStallLimit) {
  server_.put("latest.json", record("0.2.0").dump());
  // Built through updater_builder so the stall limit can be lowered to one second and the test
  // does not wait for the default.
  auto app = std::make_shared<shell::HeadlessApp>(testing::update_context({server_.url("stall/latest.json")}, "k"));
  UpdaterBuilder builder = updater_builder(app);
  builder.limits.stall_limit = std::chrono::seconds(1);
  auto updater = build_updater(std::move(builder));
  ASSERT_TRUE(updater) << updater.error();
  auto offer = check_update_feed(*updater);
  ASSERT_FALSE(offer);
  EXPECT_THAT(offer.error(), HasSubstr("too slow"));
}

TEST_F(FeedTest, AServerThatAcceptsTheConnectionButNeverAnswersFailsOnceTheConnectTimeoutPasses) {
  // The system accepts connections on a listening socket that nobody serves: no TLS ever comes.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  // With the port left at zero, bind picks a free port; getsockname then reads it back for the
  // address.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  // The kernel completes connections into the backlog without accept, so the TCP connection
  // succeeds but no TLS handshake ever answers.
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string endpoint = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/latest.json";

  auto app = std::make_shared<shell::HeadlessApp>(testing::update_context({endpoint}, "k"));
  UpdaterBuilder builder = updater_builder(app);
  // The connect timeout covers the TLS handshake too, as the expected "SSL connection timeout"
  // shows; one second keeps the test short.
  builder.limits.connect_timeout = std::chrono::seconds(1);
  auto updater = build_updater(std::move(builder));
  ASSERT_TRUE(updater) << updater.error();
  auto offer = check_update_feed(*updater);
  // Closed only after the check, so the pending connection stays open for the whole wait.
  close(listener);
  ASSERT_FALSE(offer);
  EXPECT_THAT(offer.error(), HasSubstr("SSL connection timeout"));
}

}  // namespace
}  // namespace tesmar::updater
