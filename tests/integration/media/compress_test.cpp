/*
 * Integration tests that run real compress tasks through a headless app and check the events each
 * task emits, the files it leaves, and what ffprobe reads from its output. Every test builds a
 * request with request_for, starts it with start_compress, then waits for matching task events
 * with wait_for and reads them all back in order with task_events. The fixture points the XDG data
 * and cache folders at a temporary folder before the app is made, and MediaFixtures makes the
 * input clips with FFmpeg on first use. TcpListener serves only to show that no encode opens a
 * network connection.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/compress_job.h"
#include "media/compress_options.h"
#include "media/probe.h"
#include "media_fixtures.h"
#include "platform/process.h"
#include "shell/headless/headless_app.h"
#include "support/scoped_test_env.h"
#include "support/staging_folders.h"
#include "tasks/task_registry.h"

namespace tesmar::media {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Upper bound for each wait_for call; the 10-second clip encodes are the slowest waits here.
constexpr auto kEncodeTimeout = 120s;

// True for any state event other than "running", so succeeded, cancelled and failed all count as
// final.
bool is_final_state(const json& event) { return event["type"] == "state" && event["state"] != "running"; }

// Lists only the direct entries of the folder, not their contents, so a leftover staging folder
// shows up as one name; sorting makes the comparison with an expected vector independent of
// directory order.
std::vector<std::string> files_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Reads the whole file as raw bytes, so an older output written as text can be compared exactly.
std::string content_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A TCP port on 127.0.0.1 that only notes whether anybody connected.
class TcpListener {
 public:
  // The zeroed address leaves the port at 0, so the kernel picks a free port; getsockname then
  // reads back which one.
  TcpListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
    listen(fd_, 4);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~TcpListener() { close(fd_); }
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  int port() const { return port_; }
  // Connections are never accepted, so one that arrives stays queued and keeps the listening
  // socket readable; a zero timeout makes poll only look, never wait.
  bool contacted() const {
    pollfd pending{fd_, POLLIN, 0};
    return poll(&pending, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Members are built in declaration order, so both XDG variables are set before app_ exists, and
// destroyed in reverse, so the app goes before the variables are restored and the temporary
// folders removed.
class MediaCompress : public ::testing::Test {
 protected:
  // Leaves output_dir unset, which the tests below expect to put the output beside the input.
  requests::CompressRequest request_for(const std::filesystem::path& input) {
    requests::CompressRequest request;
    request.input = input.string();
    request.codec = "av1";
    request.quality = "low";
    request.aspect = "original";
    request.container = "mp4";
    return request;
  }

  // The task's events so far, in the order they were sent.
  std::vector<json> task_events(const std::string& id) const {
    // Scans every event recorded since the app started, parsing each payload, so the result also
    // holds events from the task's earlier waits.
    std::vector<json> events;
    for (const auto& recorded : app_->events_named("task-event")) {
      auto event = json::parse(recorded.payload_json);
      if (event["id"] == id) events.push_back(std::move(event));
    }
    return events;
  }

  // The predicate is a plain function pointer, so only lambdas without captures can be passed; the
  // whole recorded list is re-parsed each time the app checks it, and the result is false if no
  // match comes within kEncodeTimeout.
  bool wait_for(const std::string& id, bool (*wanted)(const json&)) const {
    return app_->wait_for_events(
        [&](const std::vector<shell::RecordedEvent>& recorded) {
          for (const auto& r : recorded) {
            if (r.name != "task-event") continue;
            const auto event = json::parse(r.payload_json);
            if (event["id"] == id && wanted(event)) return true;
          }
          return false;
        },
        kEncodeTimeout);
  }

  // Checks the events of a successful encode and gives its "done" event.
  json expect_succeeded(const std::string& id) {
    EXPECT_TRUE(wait_for(id, is_final_state)) << "no final state for " << id;
    const auto events = task_events(id);
    // FFmpeg always writes a last progress record, so at least one progress event comes.
    EXPECT_GE(events.size(), 4u);
    // Below three events there is no room for the first state, a done event and a last state, so
    // indexing would go out of range.
    if (events.size() < 3) return json();
    EXPECT_EQ(events.front(), (json{{"type", "state"}, {"id", id}, {"state", "running"}}));
    // Checks every event between the first state and the done event; with five events, i takes 1
    // and 2, events[3] is the done event and events[4] the final state.
    for (std::size_t i = 1; i + 2 < events.size(); ++i) {
      EXPECT_EQ(events[i]["type"], "progress") << events[i];
      EXPECT_EQ(events[i]["phase"], "encoding");
      EXPECT_GE(events[i]["ratio"].get<double>(), 0.0);
      // A progress ratio never reaches 1 here; completion is told only by the done event.
      EXPECT_LE(events[i]["ratio"].get<double>(), 0.99);
      EXPECT_FALSE(events[i].contains("eta"));
      EXPECT_FALSE(events[i].contains("speed"));
    }
    EXPECT_EQ(events.back(), (json{{"type", "state"}, {"id", id}, {"state", "succeeded"}}));
    const auto& done = events[events.size() - 2];
    EXPECT_EQ(done["type"], "done") << done;
    return done;
  }

  testing::MediaFixtures fixtures_;
  testing::TempDir data_;
  testing::ScopedEnv xdg_{"XDG_DATA_HOME", data_.path().string()};
  testing::ScopedEnv xdg_cache_{"XDG_CACHE_HOME", (data_.path() / "cache").string()};
  std::shared_ptr<shell::HeadlessApp> app_ = std::make_shared<shell::HeadlessApp>();
};

TEST_F(MediaCompress, FullHdClipBecomesA720pPortraitMp4InAv1) {
  auto request = request_for(fixtures_.clip_1080_with_audio());
  // Blanks and a newline around the input must be trimmed away before the file is looked up.
  request.input = "  " + request.input + "\n";
  request.output_dir = (fixtures_.folder / "out" / "portrait").string();
  request.aspect = "9:16";
  request.height = 720;
  const auto id = start_compress(app_, request);
  ASSERT_TRUE(id) << id.error();
  // Task ids start with "cz-", the process id and a dash.
  EXPECT_TRUE(id->starts_with("cz-" + std::to_string(platform::current_process_id()) + "-")) << *id;

  const auto done = expect_succeeded(*id);
  // The name is the input's stem, "-tesmar-", the codec, the height with "p", then the container:
  // "clip 1080" at 720 gives "clip 1080-tesmar-av1-720p.mp4".
  const auto output = fixtures_.folder / "out" / "portrait" / "clip 1080-tesmar-av1-720p.mp4";
  EXPECT_EQ(done["path"], output.string());
  EXPECT_EQ(done["bytes"], std::filesystem::file_size(output));
  EXPECT_FALSE(done.contains("vmaf"));

  const auto info = run_ffprobe(testing::ffprobe_program(), output.string());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->video_codec, "av1");
  // 720 × 9 / 16 is 405; the test expects 406, the even width just above it.
  EXPECT_EQ(info->width, 406u);
  EXPECT_EQ(info->height, 720u);
  EXPECT_TRUE(info->has_audio);
}

TEST_F(MediaCompress, SilentClipBecomesAnMkvBesideItsSourceAtItsOwnHeight) {
  auto request = request_for(fixtures_.clip_480_silent());
  // An output folder of only whitespace counts as none, so the output is written beside the
  // source.
  request.output_dir = " \t ";
  request.container = "mkv";
  request.quality = "high";
  const auto id = start_compress(app_, request);
  ASSERT_TRUE(id) << id.error();

  const auto done = expect_succeeded(*id);
  // No height was asked for, so the name and picture keep the source's 480 lines.
  const auto output = fixtures_.folder / "silent-tesmar-av1-480p.mkv";
  EXPECT_EQ(done["path"], output.string());
  EXPECT_EQ(done["bytes"], std::filesystem::file_size(output));

  const auto info = run_ffprobe(testing::ffprobe_program(), output.string());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->video_codec, "av1");
  EXPECT_EQ(info->width, 640u);
  EXPECT_EQ(info->height, 480u);
  EXPECT_FALSE(info->has_audio);
}

TEST_F(MediaCompress, CancellingARunningEncodeEndsWithCancelledOnly) {
  const auto input = fixtures_.long_clip_silent();
  const auto id = start_compress(app_, request_for(input));
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(wait_for(*id, [](const json& event) { return event["type"] == "progress"; }));

  const auto cancelled = tasks::cancel_running_task(*id);
  ASSERT_TRUE(cancelled) << cancelled.error();
  ASSERT_TRUE(wait_for(*id, is_final_state));
  const auto events = task_events(*id);
  // From index 1 to the one before last only progress events may come, so a cancel must send
  // neither a done nor an error event.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(events[i]["type"], "progress") << events[i];
  EXPECT_EQ(events.back(), (json{{"type", "state"}, {"id", *id}, {"state", "cancelled"}}));
}

// The output's name only ever holds a whole encode: a cancel leaves no file of that name and no
// partial one, and an older output of that name stays as it was until a new one is complete.
TEST_F(MediaCompress, AnEncodeCancelledAt30PercentLeavesNothingAndKeepsAnOlderOutput) {
  const auto input = fixtures_.long_clip_silent();
  // Each case gets its own folder, named after the case, so leftovers from one cannot affect the
  // other.
  const struct {
    const char* name;
    std::optional<std::string> older_output;
  } cases[] = {{"no older output", std::nullopt}, {"an older output", "an older encode of this clip"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = fixtures_.folder / c.name;
    std::filesystem::create_directories(folder);
    const auto output = folder / "long-tesmar-av1-480p.mp4";
    if (c.older_output) std::ofstream(output) << *c.older_output;
    auto request = request_for(input);
    request.output_dir = folder.string();
    const auto id = start_compress(app_, request);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(wait_for(
        *id, [](const json& event) { return event["type"] == "progress" && event["ratio"].get<double>() >= 0.3; }));
    // At this point the output's name exists only if an older output was placed there.
    EXPECT_EQ(c.older_output.has_value(), std::filesystem::exists(output)) << "the output's name was taken early";
    const auto staging = testing::staging_folders_in(folder);
    ASSERT_EQ(staging.size(), 1u) << "FFmpeg writes in a folder of the task's own";
    EXPECT_TRUE(std::filesystem::is_regular_file(staging.front() / output.filename()));

    // After the cancel the folder must hold exactly the older output, unchanged, or nothing at
    // all, staging folder included.
    ASSERT_TRUE(tasks::cancel_running_task(*id));
    ASSERT_TRUE(wait_for(*id, is_final_state));
    EXPECT_EQ(task_events(*id).back()["state"], "cancelled");
    if (c.older_output) {
      EXPECT_EQ(files_in(folder), std::vector<std::string>{output.filename().string()});
      EXPECT_EQ(content_of(output), *c.older_output);
    } else {
      EXPECT_TRUE(files_in(folder).empty()) << "neither a file of the output's name nor a staging folder";
    }
  }
}

TEST_F(MediaCompress, AnOlderOutputIsReplacedOnlyByTheCompleteNewOne) {
  const auto input = fixtures_.long_clip_silent();  // long enough to be looked at while it runs
  const auto output = fixtures_.folder / "long-tesmar-av1-480p.mp4";
  // Text that no encoder would write, so any change to the file shows that it was replaced.
  std::ofstream(output) << "an older encode of this clip";
  const auto id = start_compress(app_, request_for(input));
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(wait_for(*id, [](const json& event) { return event["type"] == "progress"; }));
  EXPECT_EQ(content_of(output), "an older encode of this clip") << "still the older output while FFmpeg runs";

  const auto done = expect_succeeded(*id);
  EXPECT_EQ(done["path"], output.string());
  EXPECT_EQ(done["bytes"], std::filesystem::file_size(output));
  const auto info = run_ffprobe(testing::ffprobe_program(), output.string());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->video_codec, "av1");
  // On success the staging folder is removed as well as its contents moved into place.
  EXPECT_TRUE(testing::staging_folders_in(fixtures_.folder).empty());
}

// FFmpeg succeeds, but the output's name is held by a folder: the folder stays, the encode goes.
TEST_F(MediaCompress, AnOutputNameHeldByAFolderFailsAfterTheEncodeAndLeavesTheFolder) {
  const auto folder = fixtures_.folder / "held";
  const auto output = folder / "tiny-tesmar-av1-90p.mkv";
  // A folder holding a child cannot be replaced by a file, so saving must fail once FFmpeg is
  // done.
  std::filesystem::create_directories(output / "inside");
  auto request = request_for(fixtures_.tiny_clip_silent());
  request.output_dir = folder.string();
  request.container = "mkv";
  const auto id = start_compress(app_, request);
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(wait_for(*id, is_final_state));
  const auto events = task_events(*id);
  ASSERT_GE(events.size(), 2u);
  const auto& error = events[events.size() - 2];
  EXPECT_EQ(error["code"], "output-save-failed") << error;
  // rfind with position 0 matches only at the start, so this checks that the hint begins with the
  // given prefix.
  EXPECT_EQ(error["hint"].get<std::string>().rfind("无法保存压缩结果: ", 0), 0u) << error["hint"];
  EXPECT_EQ(events.back()["state"], "failed");
  // The folder still holds only the directory under the output's name, with its child intact.
  EXPECT_EQ(files_in(folder), std::vector<std::string>{output.filename().string()});
  EXPECT_TRUE(std::filesystem::is_directory(output / "inside"));
}

TEST_F(MediaCompress, InputsAndOutputFoldersThatLookLikeProtocolsOrOptionsAreLocalFiles) {
  TcpListener listener;
  const std::string tcp_folder = "tcp://127.0.0.1:" + std::to_string(listener.port());
  const auto work = fixtures_.folder / "work";
  std::filesystem::create_directories(work);
  // Relative inputs and output folders below resolve inside work until the end of the test.
  const testing::ScopedCurrentFolder inside(work);
  const struct {
    std::string input;
    std::string output_dir;
  } cases[] = {
      {"pipe:tiny.mkv", tcp_folder},
      {"concat:tiny.mkv|tiny.mkv", "pipe:"},
      {"-tiny.mkv", "-f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + " -> " + c.output_dir);
    // copy_file with default options fails on an existing target, so the copy runs only when the
    // name is free.
    if (!std::filesystem::exists(c.input)) std::filesystem::copy_file(fixtures_.tiny_clip_silent(), c.input);
    auto request = request_for(c.input);
    request.output_dir = c.output_dir;
    request.container = "mkv";
    const auto id = start_compress(app_, request);
    ASSERT_TRUE(id) << id.error();
    const auto done = expect_succeeded(*id);
    const std::string stem = std::filesystem::path(c.input).stem().string();
    // Stems keep everything before the last dot: "concat:tiny.mkv|tiny.mkv" gives
    // "concat:tiny.mkv|tiny", and "-tiny.mkv" with "-f" gives "-f/-tiny-tesmar-av1-90p.mkv".
    const auto output = std::filesystem::path(c.output_dir) / (stem + "-tesmar-av1-90p.mkv");
    EXPECT_EQ(done["path"], output.string());
    // The path is relative, so the file is looked for under work, where the current folder was
    // set.
    EXPECT_TRUE(std::filesystem::is_regular_file(work / output));
  }
  // Any connection to the listener's port stays queued, so a false result means the tcp folder was
  // never used as an address.
  EXPECT_FALSE(listener.contacted()) << "the encoder sent the video over the network";
}

TEST_F(MediaCompress, ATagThatIsNotUtf8KeepsProgressAndFfmpegsErrorLines) {
  const auto input = fixtures_.latin1_titled_clip();
  const auto id = start_compress(app_, request_for(input));
  ASSERT_TRUE(id) << id.error();
  // The first clip's tag must not stop the normal event sequence of a successful encode.
  expect_succeeded(*id);

  const auto failing = start_compress(app_, request_for(fixtures_.latin1_titled_speck()));
  ASSERT_TRUE(failing) << failing.error();
  ASSERT_TRUE(wait_for(*failing, is_final_state));
  const auto events = task_events(*failing);
  ASSERT_GE(events.size(), 2u);
  const auto& error = events[events.size() - 2];
  EXPECT_EQ(error["type"], "error") << error;
  // A code starting "sidecar-exit-" shows that the helper process itself exited with failure.
  EXPECT_EQ(error["code"].get<std::string>().rfind("sidecar-exit-", 0), 0u) << "FFmpeg's own failure";
  // The hint must still carry FFmpeg's own error line after the tag's non-UTF-8 bytes were
  // printed.
  EXPECT_NE(error["hint"].get<std::string>().find("Conversion failed!"), std::string::npos) << error["hint"];
  EXPECT_EQ(events.back()["state"], "failed");
}

TEST_F(MediaCompress, RefusedRequestStartsNoTask) {
  struct Case {
    const char* name;
    std::filesystem::path input;
    void (*change)(requests::CompressRequest&);
    std::string error;
  };
  // Each error is matched as a prefix, so messages that append details, like the probe failure,
  // need only their start here.
  const std::vector<Case> cases = {
      {"missing input, trimmed", fixtures_.folder / "gone.mp4", [](auto& r) { r.input = " " + r.input + " "; },
       "文件不存在: " + (fixtures_.folder / "gone.mp4").string()},
      {"probe before the choices", fixtures_.text_named_mp4(), [](auto& r) { r.aspect = "2:1"; },
       "ffprobe 失败 (可能不是可识别的媒体文件): "},
      {"audio only", fixtures_.audio_only(), [](auto&) {}, "文件里没有视频流"},
      {"h264", fixtures_.clip_480_silent(), [](auto& r) { r.codec = "h264"; },
       "当前 LGPL FFmpeg 未包含 libopenh264；请改用 AV1（libsvtav1）"},
      {"output folder under a file", fixtures_.clip_480_silent(),
       [](auto& r) { r.output_dir = (std::filesystem::path(r.input).parent_path() / "notes.mp4" / "out").string(); },
       "无法创建输出目录: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    auto request = request_for(c.input);
    c.change(request);
    const auto id = start_compress(app_, request);
    ASSERT_FALSE(id) << c.name;
    EXPECT_TRUE(id.error().starts_with(c.error)) << c.name << ": " << id.error();
  }
  // Not one event of any name may be recorded for a refused request, not even a first state.
  EXPECT_TRUE(app_->events().empty());
}

}  // namespace
}  // namespace tesmar::media
