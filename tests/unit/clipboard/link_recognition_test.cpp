/*
 * Specifies three link checks. extract_supported_url finds the first http or https link in copied
 * text, trims trailing punctuation and wrapping marks, and returns it only if supported.
 * is_supported_url needs the text to start with an http or https scheme in any letter case and to
 * contain a known site keyword anywhere, even in the path, the query or inside a longer host.
 * is_offerable_link also rejects links over 4 KiB and links whose form can hide the real host. A
 * last test checks that one pass over a huge text is enough.
 */
#include "clipboard/link_recognition.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tesmar::clipboard {
namespace {

// Trailing dots, commas, semicolons, closing brackets, quotes and angle brackets are cut off,
// while a full-width comma stays inside the link. An ideographic space, a no-break space or a line
// break ends it. A lone slash after the host is dropped but a path's final slash is kept, and the
// text is searched only for lower-case schemes.
TEST(LinkRecognition, TheFirstSupportedLinkOfACopiedText) {
  const struct Case {
    std::string name;
    std::string text;
    // std::nullopt means the text yields no supported link.
    std::optional<std::string> link;
  } cases[] = {
      {"a bare link", "https://www.youtube.com/watch?v=abc", "https://www.youtube.com/watch?v=abc"},
      {"a link inside a sentence", "look: https://youtu.be/abc please", "https://youtu.be/abc"},
      {"plain http", "http://vimeo.com/123", "http://vimeo.com/123"},
      {"followed by a full stop", "see https://vimeo.com/1.", "https://vimeo.com/1"},
      {"in parentheses followed by a comma", "(https://vimeo.com/1), ok", "https://vimeo.com/1"},
      {"every trailing mark at once", "https://vimeo.com/1;]).,", "https://vimeo.com/1"},
      {"in double quotes", "\"https://vimeo.com/2\"", "https://vimeo.com/2"},
      {"in single quotes", "'https://vimeo.com/3'", "https://vimeo.com/3"},
      {"in angle brackets", "<https://vimeo.com/4>", "https://vimeo.com/4"},
      {"scheme, host and a trailing slash", "https://www.youtube.com/", "https://www.youtube.com"},
      {"a path that ends in a slash keeps it", "https://www.youtube.com/channel/", "https://www.youtube.com/channel/"},
      {"followed by a full-width comma", "https://b23.tv/abc，看看", "https://b23.tv/abc，看看"},
      {"ended by an ideographic space", "https://b23.tv/abc\u3000看看", "https://b23.tv/abc"},
      {"ended by a no-break space", "https://b23.tv/abc\u00a0x", "https://b23.tv/abc"},
      {"ended by a line break", "https://b23.tv/abc\nnext line", "https://b23.tv/abc"},
      {"a keyword in the path", "https://example.com/watch/youtube/1", "https://example.com/watch/youtube/1"},
      {"a keyword in the query", "https://example.com/?from=tiktok", "https://example.com/?from=tiktok"},
      {"a host that merely contains a keyword", "https://max.company.org/v", "https://max.company.org/v"},
      {"keywords in capitals", "https://WWW.YOUTUBE.COM/watch", "https://WWW.YOUTUBE.COM/watch"},
      {"a scheme in capitals", "HTTPS://www.youtube.com/watch", std::nullopt},
      {"a rejected http link, then a supported https link", "http://example.com https://vimeo.com/5",
       "https://vimeo.com/5"},
      // Both schemes are searched together: an earlier link is never passed over for a later one.
      {"a supported https link, then a rejected http link", "https://vimeo.com/6 http://example.com",
       "https://vimeo.com/6"},
      {"a supported https link, then a supported http link", "https://vimeo.com/7 http://vimeo.com/8",
       "https://vimeo.com/7"},
      {"the second of two links", "https://example.com/a https://www.twitch.tv/b", "https://www.twitch.tv/b"},
      {"a link that carries another one is taken whole", "https://example.com/?u=http://vimeo.com/9",
       "https://example.com/?u=http://vimeo.com/9"},
      {"no link", "just some words", std::nullopt},
      {"an unsupported site", "https://example.com/video", std::nullopt},
      {"a scheme and nothing else", "https://", std::nullopt},
      {"the empty text", "", std::nullopt},
      {"a keyword without a scheme", "www.youtube.com/watch", std::nullopt},
      {"an invalid byte is part of the link", "https://vimeo.com/\xff\xfe z", "https://vimeo.com/\xff\xfe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extract_supported_url(c.text), c.link) << c.name;
  }
}

TEST(LinkRecognition, EveryKnownSiteIsSupportedAndNothingElse) {
  // Each keyword, placed as the host of a minimal https link, must be enough on its own to be
  // supported.
  for (const std::string_view keyword : SUPPORTED_SITE_KEYWORDS) {
    EXPECT_TRUE(is_supported_url("https://" + std::string(keyword) + "/v")) << keyword;
  }
  // Unlike extraction, this check takes the scheme in capitals too, but the text must begin with
  // it, so a leading space or a missing scheme fails.
  const struct Case {
    const char* text;
    bool supported;
  } cases[] = {
      {"http://www.douyin.com/video/1", true},
      {"HTTP://www.douyin.com/video/1", true},  // the scheme test ignores letter case
      {"https://www.instagram.com/reel/1", true},
      {"https://x.com/someone/status/1", true},
      {"https://twitter.com/someone/status/1", true},
      {"https://weibo.com/tv/show/1", true},
      {"https://www.weibo.cn/1", false},
      {"ftp://www.youtube.com/watch", false},
      {"www.youtube.com/watch", false},
      {" https://www.youtube.com/watch", false},
      {"https://example.com", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_supported_url(c.text), c.supported) << c.text;
  }
}

TEST(LinkRecognition, OnlyPlainLinksOfAtMost4KiBAreOffered) {
  // This prefix is 32 bytes, so padding with 4096 minus its size gives a link of exactly 4096
  // bytes, and 4097 gives one byte over.
  const std::string query = "https://www.youtube.com/watch?v=";
  const struct Case {
    std::string name;
    std::string link;
    bool offered;
  } cases[] = {
      {"a plain link", "https://www.youtube.com/watch?v=abc", true},
      {"a link of exactly 4 KiB", query + std::string(4096 - query.size(), 'a'), true},
      {"a link one byte over 4 KiB", query + std::string(4097 - query.size(), 'a'), false},
      {"a link of 8 MiB", query + std::string(8 << 20, 'a'), false},
      {"a backslash and user information", "http://www.youtube.com\\watch-v-x@127.0.0.1:8080/watch.html", false},
      {"user information", "http://www.youtube.com@127.0.0.1:8080/watch.html", false},
      {"an unclosed bracket", "http://[youtube.com/x", false},
      {"right-to-left override in the host", "https://www.\u202emoc.youtube.example/x", false},
      {"a control character", "https://www.youtube.com/\x01x", false},
      {"an address as one number", "http://2130706433/youtube", false},
      {"an invalid byte", "https://vimeo.com/\xff\xfe", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_offerable_link(c.link), c.offered) << c.name;
  }
}

TEST(LinkRecognition, AHugeTextOfManyLinksIsSearchedInOnePass) {
  // 200,000 rejected https links and a supported one at the very end: searching again from
  // every candidate would take minutes.
  std::string text;
  // Every link is distinct and contains no site keyword, so each is a rejected candidate before
  // the supported one at the end.
  for (int i = 0; i < 200000; ++i) text += "https://example.com/" + std::to_string(i) + " ";
  text += "https://vimeo.com/last";
  EXPECT_EQ(extract_supported_url(text), "https://vimeo.com/last");
}

}  // namespace
}  // namespace tesmar::clipboard
