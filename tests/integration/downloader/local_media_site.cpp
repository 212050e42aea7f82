#include "local_media_site.h"

#include <chrono>
#include <fstream>

namespace tesmar::testing {
namespace {

std::string run(const std::filesystem::path& program, std::vector<std::string> args) {
  platform::ProcessCommand command;
  command.program = program;
  command.args = std::move(args);
  auto output = platform::run_process_output(std::move(command));
  if (!output) return program.string() + ": " + output.error();
  if (output->exit_code != 0) return program.string() + " failed: " + output->stderr_bytes;
  return {};
}

}  // namespace

LocalMediaSite::LocalMediaSite(const std::filesystem::path& ffmpeg) {
  make_media(ffmpeg);
  if (error_.empty()) start_server();
}

LocalMediaSite::~LocalMediaSite() { stop_local_server(server_); }

void LocalMediaSite::make_media(const std::filesystem::path& ffmpeg) {
  const auto clip = root_.path() / kClip;
  error_ =
      run(ffmpeg,
          {"-loglevel", "error",      "-f",       "lavfi",           "-i",   "testsrc2=size=320x180:rate=15:duration=2",
           "-f",        "lavfi",      "-i",       "sine=duration=2", "-c:v", "libx264",
           "-preset",   "ultrafast",  "-pix_fmt", "yuv420p",         "-c:a", "aac",
           "-shortest", clip.string()});
  if (!error_.empty()) return;
  error_ = run(ffmpeg, {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180", "-frames:v", "1",
                        (root_.path() / "thumb.png").string()});
  if (!error_.empty()) return;
  using namespace std::chrono;
  const sys_seconds year_2001 = sys_days{year{2001} / January / 1};
  std::filesystem::last_write_time(clip, std::filesystem::file_time_type::clock::from_sys(year_2001));
}

void LocalMediaSite::start_server() {
  platform::ProcessCommand command;
  command.program = TESMAR_PYTHON3;
  command.args = {TESMAR_MEDIA_SERVER, root_.path().string()};
  auto server = start_local_server("media server", std::move(command));
  if (!server) {
    error_ = server.error();
    return;
  }
  server_ = std::move(*server);
}

std::string LocalMediaSite::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(server_.port) + "/" + path;
}

std::string LocalMediaSite::add_page(const std::string& name, const std::string& title, const std::string& video_path) {
  std::ofstream(root_.path() / name) << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>page</title>\n"
                                     << "<meta property=\"og:title\" content=\"" << title << "\">\n"
                                     << "<meta property=\"og:image\" content=\"" << url("thumb.png") << "\">\n"
                                     << "<meta property=\"og:video\" content=\"" << url(video_path) << "\">\n"
                                     << "</head><body></body></html>\n";
  return url(name);
}

}  // namespace tesmar::testing
