/*
 * Reads yt-dlp's console output. parse_progress_line splits a "[download]" line into a ratio taken
 * from the percentage, and a speed and an ETA taken from the text after the "%"; either of the
 * last two stays empty when it cannot be read. classify_ytdlp_error scans a standard-error excerpt
 * for fixed markers. The two public token helpers are the pieces that speed_from and eta_from
 * build on.
 */
#include "downloader/ytdlp_output.h"

#include <array>
#include <cstddef>

#include "util/decimal.h"
#include "util/text.h"

namespace tesmar::downloader {
namespace {

constexpr std::string_view kProgressPrefix = "[download]";

struct SpeedUnit {
  std::string_view name;
  double factor;
};

// A unit must match one of these names exactly. So "1.23MiB/s" gives 1.23 × 1,048,576 ≈ 1,289,748
// bytes per second, while an unlisted unit leaves the speed empty.
constexpr std::array<SpeedUnit, 7> kSpeedUnits{{
    {"B/s", 1.0},
    {"KB/s", 1'000.0},
    {"MB/s", 1'000'000.0},
    {"GB/s", 1'000'000'000.0},
    {"KiB/s", 1'024.0},
    {"MiB/s", 1'048'576.0},
    {"GiB/s", 1'073'741'824.0},
}};

struct KnownFailure {
  std::string_view marker;
  std::string_view code;
  std::string_view hint;
};

// The order of this table decides which entry wins when an excerpt holds several markers. Each
// marker is matched case-sensitively as a plain substring.
constexpr std::array<KnownFailure, 4> kKnownFailures{{
    {"Could not copy Chrome cookie database", "cookie-db-locked",
     "读取 Chrome 登录数据失败：Chrome 可能正在运行或无权读取，请完全退出 Chrome（含托盘图标）后重试，或关闭该选项"},
    {"could not find chrome cookies", "cookie-db-missing",
     "未找到 Chrome 的 Cookie 数据库：请确认已安装并登录 Chrome，或关闭该选项后重试"},
    {"Failed to decrypt with DPAPI", "cookie-decrypt-failed",
     "Chrome 登录数据解密失败：该系统无法解密 Chrome 保存的登录信息，请关闭该选项后重试"},
    {"Sign in to confirm", "youtube-login-required",
     "YouTube 要求登录验证，匿名下载无法绕过；可尝试勾选“使用 Chrome 登录”后重试"},
}};

// Byte length of the UTF-8 sequence at `pos` when it encodes white space, else 0. Every white
// space character outside ASCII takes two or three bytes.
std::size_t white_space_length_at(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return text::is_white_space(lead) ? 1 : 0;
  // A 110xxxxx lead byte means two bytes and 1110xxxx means three. Any other lead, a sequence cut
  // off by the end of the text, or a bad continuation byte yields 0, so malformed bytes stay
  // inside a token.
  const std::size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 0;
  if (length == 0 || pos + length > text.size()) return 0;
  char32_t code_point = lead & (length == 2 ? 0x1F : 0x0F);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return text::is_white_space(code_point) ? length : 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<double> speed_from(std::string_view tail) {
  const std::size_t marker = tail.find(" at ");
  if (marker == std::string_view::npos) return std::nullopt;
  // Trimming both ends leaves the same leading token as trimming the start only.
  const std::string token = take_until_whitespace(text::trim(tail.substr(marker + 4)));
  std::size_t number_length = 0;
  while (number_length < token.size() && (is_digit(token[number_length]) || token[number_length] == '.')) {
    ++number_length;
  }
  const auto number = text::parse_decimal(std::string_view(token).substr(0, number_length));
  if (!number) return std::nullopt;
  const std::string_view unit = std::string_view(token).substr(number_length);
  for (const SpeedUnit& known : kSpeedUnits) {
    if (unit == known.name) return *number * known.factor;
  }
  return std::nullopt;
}

std::optional<double> eta_from(std::string_view tail) {
  const std::size_t marker = tail.find("ETA ");
  if (marker == std::string_view::npos) return std::nullopt;
  const std::string token = take_digits_and_colons(text::trim(tail.substr(marker + 4)));
  double total = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = token.find(':', start);
    // When no colon is left, colon - start wraps to a huge count, and substr then takes the rest
    // of the token.
    const std::string_view piece = std::string_view(token).substr(start, colon - start);
    const auto value = text::parse_decimal(piece);
    if (piece.empty() || !value) return std::nullopt;
    // Each piece is worth 60 times the one after it: "01:02:05" gives (1 × 60 + 2) × 60 + 5 = 3725
    // seconds. An empty piece, as in "05:" or an empty token, leaves the ETA empty.
    total = total * 60 + *value;
    if (colon == std::string::npos) return total;
    start = colon + 1;
  }
}

}  // namespace

std::optional<DownloadProgress> parse_progress_line(std::string_view line) {
  const std::string_view trimmed = text::trim(line);
  if (!trimmed.starts_with(kProgressPrefix)) return std::nullopt;
  const std::string_view rest = trimmed.substr(kProgressPrefix.size());
  const std::size_t percent = rest.find('%');
  if (percent == std::string_view::npos) return std::nullopt;
  const auto value = text::parse_decimal(text::trim(rest.substr(0, percent)));
  // Writing the range test in negated form also rejects NaN.
  if (!value || !(*value >= 0 && *value <= 100)) return std::nullopt;
  const std::string_view tail = rest.substr(percent + 1);
  // Speed and ETA are searched only in the text after the "%", so "45.3%" becomes 0.453 whatever
  // follows it.
  return DownloadProgress{*value / 100, speed_from(tail), eta_from(tail)};
}

std::optional<YtdlpErrorClass> classify_ytdlp_error(std::string_view stderr_excerpt) {
  for (const KnownFailure& known : kKnownFailures) {
    if (stderr_excerpt.find(known.marker) != std::string_view::npos) {
      return YtdlpErrorClass{std::string(known.code), std::string(known.hint)};
    }
  }
  return std::nullopt;
}

std::string take_until_whitespace(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && white_space_length_at(text, end) == 0) ++end;
  return std::string(text.substr(0, end));
}

std::string take_digits_and_colons(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && (is_digit(text[end]) || text[end] == ':')) ++end;
  return std::string(text.substr(0, end));
}

}  // namespace tesmar::downloader
