// The request records of start_download and start_compress, read from any JSON value: a record
// read from one form reads back the same from its positional form, and every refusal is a text a
// page can read.
#include "app/command_args.h"
#include "fuzz_support.h"
#include "json/json_text.h"
#include "requests/requests.h"

namespace {

using namespace tesmar;
using Json = nlohmann::json;

bool same(const requests::DownloadRequest& a, const requests::DownloadRequest& b) {
  return a.url == b.url && a.audio_only == b.audio_only && a.out_dir == b.out_dir &&
         a.use_browser_cookies == b.use_browser_cookies;
}

bool same(const requests::CompressRequest& a, const requests::CompressRequest& b) {
  return a.input == b.input && a.output_dir == b.output_dir && a.codec == b.codec && a.quality == b.quality &&
         a.height == b.height && a.aspect == b.aspect && a.container == b.container;
}

void check_download(const Json& value) {
  const auto read = requests::read_download_request(value);
  if (!read) {
    fuzz::check(fuzz::is_json_text(json::quote(read.error())), "a refusal is JSON a page can read");
    return;
  }
  const Json positional = Json::array({read->url, read->audio_only, read->out_dir, read->use_browser_cookies});
  const auto again = requests::read_download_request(positional);
  fuzz::check(again && same(*read, *again), "a DownloadRequest reads back the same from its positional form");
}

void check_compress(const Json& value) {
  const auto read = requests::read_compress_request(value);
  if (!read) {
    fuzz::check(fuzz::is_json_text(json::quote(read.error())), "a refusal is JSON a page can read");
    return;
  }
  const Json positional = Json::array(
      {read->input, read->output_dir, read->codec, read->quality, read->height, read->aspect, read->container});
  const auto again = requests::read_compress_request(positional);
  fuzz::check(again && same(*read, *again), "a CompressRequest reads back the same from its positional form");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Json value = Json::parse(fuzz::as_text(data, size), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  check_download(value);
  check_compress(value);

  // The same value as the dispatcher meets it: the argument `request` of the call.
  shell::Invocation call{"start_download", Json{{"request", value}}, "main", nullptr, nullptr};
  const auto download = app::command_arg_download_request({"start_download", "request", call});
  if (!download) fuzz::check(fuzz::is_json_text(json::quote(download.error())), "an argument error is JSON");
  const auto compress = app::command_arg_compress_request({"start_compress", "request", call});
  if (!compress) fuzz::check(fuzz::is_json_text(json::quote(compress.error())), "an argument error is JSON");
  return 0;
}
