#pragma once
// A small video site on 127.0.0.1 for the download tests: a clip and a thumbnail made with
// ffmpeg, pages that point at them through og:title, og:image and og:video, served by
// media_server.py. The clip's modification time lies in 2001, so it goes out with an old
// Last-Modified. "redirect/HOST/PATH" redirects to PATH on another name of this machine.

#include <filesystem>
#include <string>
#include <vector>

#include "support/local_server.h"
#include "support/scoped_test_env.h"

namespace tesmar::testing {

class LocalMediaSite {
 public:
  // Makes the media with the given ffmpeg and starts the server; check `error()` afterwards.
  explicit LocalMediaSite(const std::filesystem::path& ffmpeg);
  ~LocalMediaSite();
  LocalMediaSite(const LocalMediaSite&) = delete;
  LocalMediaSite& operator=(const LocalMediaSite&) = delete;

  // Empty when the site is up, else what went wrong.
  const std::string& error() const { return error_; }

  // "http://127.0.0.1:{port}/{path}"
  std::string url(const std::string& path) const;

  // A page whose og:video is `video_path` on this site, with og:image the thumbnail.
  std::string add_page(const std::string& name, const std::string& title, const std::string& video_path);

  // An HLS stream of one slowly sent segment, made with ffmpeg; gives the playlist's link. Its key
  // line names a method that yt-dlp's own HLS downloader does not handle, so yt-dlp hands the
  // stream to FFmpeg, as it does for live streams.
  std::string add_hls_stream(const std::string& name);

  // Whether a path under /slow/ has gone out whole.
  bool sent_whole(const std::string& path) const;

  // Whether "/{path}" was asked for, under any host name.
  bool requested(const std::string& path) const;

  struct CookieRequest {
    std::string host;  // the host name the client asked, without the port
    std::string path;
    std::string cookie;  // the Cookie header
  };
  // The requests that carried cookies, in order.
  std::vector<CookieRequest> requests_with_cookies() const;

  static constexpr const char* kClip = "clip.mp4";
  // The same clip, sent slowly.
  static constexpr const char* kSlowClip = "slow/clip.mp4";

 private:
  void make_media(const std::filesystem::path& ffmpeg);
  void start_server();
  std::vector<std::string> request_log() const;

  std::filesystem::path ffmpeg_;
  TempDir root_;
  TempDir log_dir_;
  LocalServer server_;
  std::string error_;
};

}  // namespace tesmar::testing
