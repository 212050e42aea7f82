// A copied text: the link the clipboard watcher offers is a supported link taken from the text as
// it stands, and the same one a plain search from the start finds; when it may be offered, it is
// short, valid text without backslash, and names its host and port in plain ASCII.
#include <algorithm>

#include "clipboard/link_recognition.h"
#include "fuzz_support.h"
#include "util/text.h"

namespace {

using namespace tesmar;

bool ends_candidate(char32_t c) { return text::is_white_space(c) || c == '"' || c == '\'' || c == '<' || c == '>'; }

// The rule written out without any shortcut: the earliest "http://" or "https://" at or after the
// position, cut at white space or a quote, trailing marks dropped; the search goes on behind a
// candidate that is not supported.
std::optional<std::string> first_link_plainly(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = std::min(text.find("http://", pos), text.find("https://", pos));
    if (start == std::string_view::npos) return std::nullopt;
    std::size_t end = start;
    while (end < text.size()) {
      char32_t c = 0;
      const std::size_t length = text::decode_code_point(text, end, c);
      if (length == 0) {
        ++end;
        continue;
      }
      if (ends_candidate(c)) break;
      end += length;
    }
    std::string_view candidate = text.substr(start, end - start);
    while (!candidate.empty() && std::string_view(",.);]").find(candidate.back()) != std::string_view::npos) {
      candidate.remove_suffix(1);
    }
    if (candidate.ends_with('/') && std::count(candidate.begin(), candidate.end(), '/') <= 3) {
      candidate.remove_suffix(1);
    }
    if (clipboard::is_supported_url(candidate)) return std::string(candidate);
    pos = end;
  }
  return std::nullopt;
}

bool is_plain_authority_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-' || c == ':';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto link = clipboard::extract_supported_url(text);
  fuzz::check(link == first_link_plainly(text), "the first supported link, as a plain search finds it");
  if (!link) return 0;
  fuzz::check(text.find(*link) != std::string_view::npos, "the link stands in the text");
  fuzz::check(link->starts_with("http://") || link->starts_with("https://"), "the link has its scheme");
  fuzz::check(clipboard::is_supported_url(*link), "the link is of a supported site");
  fuzz::check(link->find_first_of(" \t\n\r\"'<>") == std::string::npos, "no blank or quote in the link");
  if (!clipboard::is_offerable_link(*link)) return 0;
  fuzz::check(link->size() <= clipboard::MAX_OFFERED_LINK_BYTES, "an offered link is at most 4 KiB");
  fuzz::check(text::is_valid_utf8(*link), "an offered link is valid text");
  fuzz::check(link->find('\\') == std::string::npos, "no backslash in an offered link");
  const std::string_view rest = std::string_view(*link).substr(link->find("//") + 2);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  fuzz::check(!authority.empty() && std::all_of(authority.begin(), authority.end(), is_plain_authority_char),
              "an offered link names its host and port in plain ASCII");
  return 0;
}
