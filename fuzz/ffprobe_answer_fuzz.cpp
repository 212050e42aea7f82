// FFprobe's JSON answer: a probe that is taken has a picture and a duration, and the page gets it
// as JSON it can read; a refused answer is a text it can read.
#include "fuzz_support.h"
#include "json/json_text.h"
#include "media/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tesmar;
  const auto info = media::read_ffprobe_json(fuzz::as_text(data, size));
  if (!info) {
    fuzz::check(fuzz::is_json_text(json::quote(info.error())), "a probe error is readable text");
    return 0;
  }
  fuzz::check(info->width > 0 && info->height > 0, "a picture size");
  fuzz::check(info->duration_seconds > 0, "a duration above 0");
  fuzz::check(fuzz::is_json_text(media::serialize_media_info(*info)), "the probe object is JSON");
  return 0;
}
