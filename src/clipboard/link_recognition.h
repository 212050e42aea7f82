#pragma once
// Which copied texts hold a link worth offering: the first link of one of the known video sites.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tesmar::clipboard {

// A link is supported when its lower-cased text contains one of these anywhere.
inline constexpr std::array<std::string_view, 21> SUPPORTED_SITE_KEYWORDS = {
    "youtube",  "youtu.be",  "tiktok",   "douyin",    "iesdouyin",   "bilibili", "b23.tv",
    "kuaishou", "ixigua",    "xigua",    "weibo.com", "xiaohongshu", "xhslink",  "twitter.com",
    "x.com",    "instagram", "facebook", "vimeo",     "twitch",      "reddit",   "pinterest"};

// An http:// or https:// link (scheme in any letter case) that names a supported site.
bool is_supported_url(std::string_view text);

// The first supported link in the text: a candidate starts at "http://" or "https://" and ends
// before white space or one of " ' < >; trailing , . ) ; ] are dropped, and so is the '/' of a
// bare "scheme://host/".
std::optional<std::string> extract_supported_url(std::string_view text);

// Longer links are not offered: both pages receive every offer, and a link of megabytes holds
// them up for seconds.
inline constexpr std::size_t MAX_OFFERED_LINK_BYTES = 4096;

// Whether an extracted link may be offered: not longer than MAX_OFFERED_LINK_BYTES and plain
// (links/plain_link.h), so that the prompt shows the host that a download would fetch from.
bool is_offerable_link(std::string_view link);

}  // namespace tesmar::clipboard
