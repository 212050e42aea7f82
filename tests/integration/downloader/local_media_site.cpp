/*
 * Builds a throwaway video site on the loopback address for download tests. ffmpeg writes the
 * media into a temporary root folder, and a Python server is started with that root and a request
 * log path in a second temporary folder. The query methods read that log back. The constructor
 * runs make_media before start_server and starts no server once error_ holds a message, so error()
 * shows the first failure. Later add_* calls write into the same root, and their failures also
 * land in error_.
 */
#include "local_media_site.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string_view>

namespace tesmar::testing {
namespace {

// Runs a program to completion and folds the outcome into one string: empty on exit code 0, else
// the program's path with either the spawn error or the captured stderr. Callers can store the
// result straight into error_ and test it with empty().
std::string run(const std::filesystem::path& program, std::vector<std::string> args) {
  platform::ProcessCommand command;
  command.program = program;
  command.args = std::move(args);
  auto output = platform::run_process_output(std::move(command));
  // The process could not be run at all, as opposed to running and exiting nonzero.
  if (!output) return program.string() + ": " + output.error();
  // Any nonzero exit counts as failure and only stderr is kept. Callers pass -loglevel error, so
  // that holds just ffmpeg's error text.
  if (output->exit_code != 0) return program.string() + " failed: " + output->stderr_bytes;
  return {};
}

}  // namespace

// ffmpeg_ is kept for the later add_* calls, while make_media receives the same path directly.
LocalMediaSite::LocalMediaSite(const std::filesystem::path& ffmpeg) : ffmpeg_(ffmpeg) {
  make_media(ffmpeg);
  // When the media failed, no server is started, server_ keeps its default value, and error_ keeps
  // the ffmpeg message.
  if (error_.empty()) start_server();
}

// server_ is handed to stop_local_server as it stands, whether or not start_server succeeded.
LocalMediaSite::~LocalMediaSite() { stop_local_server(server_); }

void LocalMediaSite::make_media(const std::filesystem::path& ffmpeg) {
  const auto clip = root_.path() / kClip;
  // Encodes a 2 s 320x180 test pattern at 15 fps with a 2 s sine tone as H.264 and AAC. -shortest
  // ends the file with the shorter input, and yuv420p keeps the video playable by common decoders.
  error_ =
      run(ffmpeg,
          {"-loglevel", "error",      "-f",       "lavfi",           "-i",   "testsrc2=size=320x180:rate=15:duration=2",
           "-f",        "lavfi",      "-i",       "sine=duration=2", "-c:v", "libx264",
           "-preset",   "ultrafast",  "-pix_fmt", "yuv420p",         "-c:a", "aac",
           "-shortest", clip.string()});
  // Each step returns as soon as error_ holds a message, so the first failure is the one reported.
  if (!error_.empty()) return;
  // add_image writes error_ only when it fails, so the check after it is what stops the run before
  // the timestamp change.
  add_image(kThumbnail, 320, 180, "testsrc2");
  if (!error_.empty()) return;
  using namespace std::chrono;
  // A fixed calendar day far in the past, turned into system-clock seconds through sys_days.
  const sys_seconds year_2001 = sys_days{year{2001} / January / 1};
  // This is set after encoding because writing the file stamps it with the current time. from_sys
  // converts the system-clock value to the file clock.
  std::filesystem::last_write_time(clip, std::filesystem::file_time_type::clock::from_sys(year_2001));
}

// Launches the media server script with the Python interpreter named by the macros. It passes the
// served root and the path of the request log that request_log later reads.
void LocalMediaSite::start_server() {
  platform::ProcessCommand command;
  command.program = TESMAR_PYTHON3;
  command.args = {TESMAR_MEDIA_SERVER, root_.path().string(), (log_dir_.path() / "requests").string()};
  auto server = start_local_server("media server", std::move(command));
  // On failure the message goes into error_, and server_ keeps its default value.
  if (!server) {
    error_ = server.error();
    return;
  }
  server_ = std::move(*server);
}

// The port comes from server_, so links only lead anywhere once start_server has succeeded.
std::string LocalMediaSite::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(server_.port) + "/" + path;
}

std::string LocalMediaSite::add_page(const std::string& name, const std::string& title, const std::string& video_path,
                                     const std::string& thumbnail_path) {
  std::ofstream(root_.path() / name) << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>page</title>\n"
                                     << "<meta property=\"og:title\" content=\"" << title << "\">\n"
                                     << "<meta property=\"og:image\" content=\"" << url(thumbnail_path) << "\">\n"
                                     << "<meta property=\"og:video\" content=\"" << url(video_path) << "\">\n"
                                     << "</head><body></body></html>\n";
  return url(name);
}

std::string LocalMediaSite::add_image(const std::string& name, int width, int height, const std::string& source) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // "noise" is not passed to ffmpeg as a filter name; it becomes nullsrc feeding geq, which fills
  // each of the three planes with random values times 255. Any other source just gets the size
  // appended, so (320, 180, "testsrc2") gives "testsrc2=size=320x180".
  const std::string filter = source == "noise"
                                 ? "nullsrc=size=" + size + ",geq=random(1)*255:random(2)*255:random(3)*255"
                                 : source + "=size=" + size;
  // -y overwrites an earlier file of that name and -frames:v 1 keeps a single frame. A failure
  // sets error_, but the name is still returned.
  if (auto made = run(ffmpeg_, {"-loglevel", "error", "-y", "-f", "lavfi", "-i", filter, "-frames:v", "1",
                                (root_.path() / name).string()});
      !made.empty()) {
    error_ = made;
  }
  return name;
}

std::string LocalMediaSite::add_clip(const std::string& name, const std::vector<std::string>& codec_args) {
  // These are the same 2 s pattern and tone inputs as the default clip.
  std::vector<std::string> args = {"-loglevel",
                                   "error",
                                   "-y",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "testsrc2=size=320x180:rate=15:duration=2",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=duration=2"};
  // The caller's codec options go after the inputs and before the output name, because ffmpeg
  // applies output options to the next output file.
  args.insert(args.end(), codec_args.begin(), codec_args.end());
  args.insert(args.end(), {"-shortest", (root_.path() / name).string()});
  // Only a failure writes error_, so an earlier message survives a successful call.
  if (auto made = run(ffmpeg_, std::move(args)); !made.empty()) error_ = made;
  return name;
}

std::string LocalMediaSite::add_desktop_named_clip() {
  // The existing clip is copied byte for byte rather than re-encoded. overwrite_existing lets this
  // be called again, and a copy failure throws std::filesystem::filesystem_error because no
  // error_code is passed.
  std::filesystem::copy_file(root_.path() / kClip, root_.path() / kDesktopClip,
                             std::filesystem::copy_options::overwrite_existing);
  return kDesktopClip;
}

std::string LocalMediaSite::add_hls_stream(const std::string& name) {
  const std::string segment = name + "-0.ts";
  // Encodes a 6 s video-only MPEG-TS segment. error_ is assigned outright here, so a success
  // clears any earlier message.
  error_ = run(ffmpeg_, {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=15:duration=6", "-c:v",
                         "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f", "mpegts",
                         (root_.path() / segment).string()});
  // The key file is always named hls.key in the root, so every stream added shares one key.
  std::ofstream(root_.path() / "hls.key", std::ios::binary) << std::string(16, '\x2a');
  // The playlist lists its single segment under slow/, and its durations match the 6 s encode. For
  // name "live" this writes live-0.ts and live.m3u8 with the entry slow/live-0.ts, and returns the
  // link to live.m3u8.
  std::ofstream(root_.path() / (name + ".m3u8")) << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n"
                                                 << "#EXT-X-MEDIA-SEQUENCE:0\n"
                                                 << "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"hls.key\"\n"
                                                 << "#EXTINF:6.0,\nslow/" << segment << "\n#EXT-X-ENDLIST\n";
  return url(name + ".m3u8");
}

// The log is read afresh on each call, so queries see every request logged up to that moment. A
// log that does not exist yet gives an empty list.
std::vector<std::string> LocalMediaSite::request_log() const {
  std::ifstream log(log_dir_.path() / "requests");
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(std::move(line));
  return lines;
}

// Lines must match whole and exactly: sent_whole("slow/clip.mp4") looks for the line "#sent
// /slow/clip.mp4".
bool LocalMediaSite::sent_whole(const std::string& path) const {
  const auto lines = request_log();
  return std::find(lines.begin(), lines.end(), "#sent /" + path) != lines.end();
}

// Plain lines hold only the path with its leading slash, so requested("clip.mp4") looks for
// "/clip.mp4". Marker lines start with "#" and never match.
bool LocalMediaSite::requested(const std::string& path) const {
  const auto lines = request_log();
  return std::find(lines.begin(), lines.end(), "/" + path) != lines.end();
}

std::vector<LocalMediaSite::CookieRequest> LocalMediaSite::requests_with_cookies() const {
  std::vector<CookieRequest> requests;
  for (const auto& line : request_log()) {
    // "#cookie HOST:PORT PATH COOKIE"
    if (!line.starts_with("#cookie ")) continue;
    std::istringstream fields(line.substr(std::string_view("#cookie ").size()));
    CookieRequest request;
    // Host and path are read as space-separated words. The cookie is the rest of the line after
    // leading spaces, so it may itself contain spaces.
    fields >> request.host >> request.path;
    std::getline(fields >> std::ws, request.cookie);
    request.host = request.host.substr(0, request.host.rfind(':'));
    requests.push_back(std::move(request));
  }
  return requests;
}

}  // namespace tesmar::testing
