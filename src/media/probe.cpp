#include "media/probe.h"

#include "json/json_text.h"

namespace tesmar::media {

Result<MediaInfo> probe_media(std::string_view) { return fail("媒体探测功能尚未提供"); }

std::string serialize_media_info(const MediaInfo& info) {
  std::string out = "{\"duration_seconds\":" + json::number(info.duration_seconds);
  out += ",\"size_bytes\":" + std::to_string(info.size_bytes);
  out += ",\"width\":" + std::to_string(info.width);
  out += ",\"height\":" + std::to_string(info.height);
  out += ",\"video_codec\":" + json::quote(info.video_codec);
  out += std::string(",\"has_audio\":") + (info.has_audio ? "true" : "false") + "}";
  return out;
}

}  // namespace tesmar::media
