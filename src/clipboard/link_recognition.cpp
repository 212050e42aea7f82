#include "clipboard/link_recognition.h"

#include <algorithm>

#include "links/plain_link.h"
#include "util/text.h"

namespace tesmar::clipboard {
namespace {

constexpr std::string_view kHttp = "http://";
constexpr std::string_view kHttps = "https://";

bool ends_candidate(char32_t c) { return text::is_white_space(c) || c == '"' || c == '\'' || c == '<' || c == '>'; }

// Returns the byte offset of the first terminator at or after `start`, or the text's size;
// undecodable bytes are stepped over one at a time.
std::size_t candidate_end(std::string_view text, std::size_t start) {
  std::size_t pos = start;
  while (pos < text.size()) {
    char32_t c = 0;
    const std::size_t length = text::decode_code_point(text, pos, c);
    if (length == 0) {
      ++pos;  // a stray byte is part of the link
      continue;
    }
    if (ends_candidate(c)) break;
    pos += length;
  }
  return pos;
}

std::string_view tidy_candidate(std::string_view candidate) {
  while (!candidate.empty() && std::string_view(",.);]").find(candidate.back()) != std::string_view::npos) {
    candidate.remove_suffix(1);
  }
  if (candidate.ends_with('/') && std::count(candidate.begin(), candidate.end(), '/') <= 3) candidate.remove_suffix(1);
  return candidate;
}

// The next occurrence of `scheme` at or after `pos`, reusing the last one found while it lies
// ahead, so that a long text is searched once.
std::size_t next_occurrence(std::string_view text, std::string_view scheme, std::size_t& cached, std::size_t pos) {
  // npos stays npos, since no later occurrence exists; a cached position behind `pos` is searched
  // again from `pos`, and one at or ahead of it is reused.
  if (cached != std::string_view::npos && cached < pos) cached = text.find(scheme, pos);
  return cached;
}

}  // namespace

bool is_supported_url(std::string_view text) {
  if (text.empty()) return false;
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (!lower.starts_with(kHttps) && !lower.starts_with(kHttp)) return false;
  return std::any_of(SUPPORTED_SITE_KEYWORDS.begin(), SUPPORTED_SITE_KEYWORDS.end(),
                     [&](std::string_view keyword) { return lower.find(keyword) != std::string::npos; });
}

std::optional<std::string> extract_supported_url(std::string_view text) {
  // These searches are case-sensitive, so only lower-case schemes begin a candidate here, although
  // is_supported_url accepts any case.
  std::size_t http = text.find(kHttp);
  std::size_t https = text.find(kHttps);
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Whichever scheme comes first: a link is never passed over for a later one.
    const std::size_t start =
        std::min(next_occurrence(text, kHttp, http, pos), next_occurrence(text, kHttps, https, pos));
    if (start == std::string_view::npos) return std::nullopt;
    const std::size_t end = candidate_end(text, start);
    const std::string_view candidate = tidy_candidate(text.substr(start, end - start));
    if (is_supported_url(candidate)) return std::string(candidate);
    // The end always lies past `start`, because the candidate begins with 'h', which never ends
    // one; each pass therefore moves forward.
    pos = end;
  }
  return std::nullopt;
}

bool is_offerable_link(std::string_view link) {
  // The length test comes first, so an overlong link never reaches check_plain_link.
  return link.size() <= MAX_OFFERED_LINK_BYTES && links::check_plain_link(link).has_value();
}

}  // namespace tesmar::clipboard
