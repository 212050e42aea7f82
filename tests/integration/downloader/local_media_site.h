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

  // Where the site keeps what it serves under `path`.
  std::filesystem::path file(const std::string& path) const { return root_.path() / path; }

  // A page whose og:video is `video_path` on this site, with og:image `thumbnail_path` (the
  // small thumbnail unless given). The title is written into the page as it is.
  std::string add_page(const std::string& name, const std::string& title, const std::string& video_path,
                       const std::string& thumbnail_path = kThumbnail);

  // A picture of `width` × `height` under `name` (its kind follows the extension), made from
  // ffmpeg's `source` filter ("testsrc2", or "noise" for random pixels, which no format can
  // compress); gives the name.
  std::string add_image(const std::string& name, int width, int height, const std::string& source);

  // A 2 s test pattern with a tone under `name`, made with ffmpeg's `codec_args` (the container
  // follows the name's extension); gives the name, which an added page can point at.
  std::string add_clip(const std::string& name, const std::vector<std::string>& codec_args);

  // The only formats of a page that the mode has to turn into an MP4 or an MP3.
  std::string add_webm_clip() {
    return add_clip(kWebmClip, {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus"});
  }
  // The muxed clip under an address that ends in ".desktop".
  std::string add_desktop_named_clip();
  // Windows Media video and audio: no MP4 holds them without re-encoding.
  std::string add_wmv_clip() { return add_clip(kWmvClip, {"-c:v", "wmv2", "-c:a", "wmav2"}); }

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

  static constexpr const char* kThumbnail = "thumb.png";
  static constexpr const char* kClip = "clip.mp4";
  static constexpr const char* kWebmClip = "clip.webm";
  static constexpr const char* kDesktopClip = "clip.desktop";
  static constexpr const char* kWmvClip = "clip.wmv";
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
