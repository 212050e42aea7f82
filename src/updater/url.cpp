#include "updater/url.h"

#include <memory>

#include "updater/curl_library.h"

namespace tesmar::updater {
namespace {

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string browser_trimmed(std::string_view text) {
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

Result<std::string> get_part(const CurlLibrary& curl, CURLU* handle, CURLUPart part) {
  char* raw = nullptr;
  const CURLUcode code = curl.url_get(handle, part, &raw, 0);
  const std::unique_ptr<char, decltype(curl.free)> text(raw, curl.free);
  if (code != CURLUE_OK) return fail(curl.url_strerror(code));
  return std::string(text.get());
}

Result<Url> parse_trimmed(const CurlLibrary& curl, const std::string& input) {
  const std::unique_ptr<CURLU, decltype(curl.url_cleanup)> handle(curl.url(), curl.url_cleanup);
  if (!handle) return fail("out of memory");
  if (const CURLUcode code = curl.url_set(handle.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK) {
    return fail(curl.url_strerror(code));
  }
  auto normalised = get_part(curl, handle.get(), CURLUPART_URL);
  if (!normalised) return fail(normalised.error());
  auto scheme = get_part(curl, handle.get(), CURLUPART_SCHEME);
  if (!scheme) return fail(scheme.error());
  return Url{std::move(*normalised), std::move(*scheme)};
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
  const Result<CurlLibrary>& curl = curl_library();
  if (!curl) return fail("the URL parser could not start: " + curl.error());
  const std::string input = browser_trimmed(text);
  // The parser reads up to the first NUL: a text holding one would be taken for less than it says.
  if (input.find('\0') != std::string::npos) return fail(curl->url_strerror(CURLUE_MALFORMED_INPUT));
  auto url = parse_trimmed(*curl, input);
  if (!url) return url;
  // The parser decodes some escapes (a host's "%7f") into bytes it then refuses: a URL that does not
  // read back is none.
  if (auto again = parse_trimmed(*curl, url->text); !again) return fail(again.error());
  return url;
}

}  // namespace tesmar::updater
