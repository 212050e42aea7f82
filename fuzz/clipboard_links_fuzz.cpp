// A copied text: the link the clipboard watcher offers is a supported link taken from the text as
// it stands, and the same one a plain search from the start finds.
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
  return 0;
}
