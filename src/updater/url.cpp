#include "updater/url.h"

#include <curl/curl.h>

#include <memory>

namespace tesmar::updater {
namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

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

Result<std::string> get_part(CURLU* handle, CURLUPart part) {
  char* raw = nullptr;
  const CURLUcode code = curl_url_get(handle, part, &raw, 0);
  CurlText text(raw);
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  return std::string(text.get());
}

Result<Url> parse_trimmed(const std::string& input) {
  UrlHandle handle(curl_url());
  if (!handle) return fail("out of memory");
  if (const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK) {
    return fail(curl_url_strerror(code));
  }
  auto normalised = get_part(handle.get(), CURLUPART_URL);
  if (!normalised) return fail(normalised.error());
  auto scheme = get_part(handle.get(), CURLUPART_SCHEME);
  if (!scheme) return fail(scheme.error());
  return Url{std::move(*normalised), std::move(*scheme)};
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
  const std::string input = browser_trimmed(text);
  // The parser reads up to the first NUL: a text holding one would be taken for less than it says.
  if (input.find('\0') != std::string::npos) return fail(curl_url_strerror(CURLUE_MALFORMED_INPUT));
  auto url = parse_trimmed(input);
  if (!url) return url;
  // The parser decodes some escapes (a host's "%7f") into bytes it then refuses: a URL that does not
  // read back is none.
  if (auto again = parse_trimmed(url->text); !again) return fail(again.error());
  return url;
}

}  // namespace tesmar::updater
