#include "links/plain_link.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace tesmar::links {
namespace {

std::string verdict(std::string_view link) {
  const Status plain = check_plain_link(link);
  return plain ? std::string() : plain.error();
}

// The table holds each link with the error it gets ("" for a plain link); the page test reads
// the plain ones in the browser's URL parser.
TEST(PlainLink, OnlyLinksThatEveryReaderTakesTheSameWayArePlain) {
  std::ifstream file(TESMAR_PLAIN_LINKS);
  ASSERT_TRUE(file) << TESMAR_PLAIN_LINKS;
  const auto table = nlohmann::json::parse(file);
  ASSERT_GT(table.size(), 50U);
  for (const auto& row : table) {
    EXPECT_EQ(verdict(row.at("link").get<std::string>()), row.at("error").get<std::string>())
        << row.at("name").get<std::string>();
  }
}

TEST(PlainLink, BytesThatAreNoTextAreRefused) {
  for (const char* link : {"https://vimeo.com/\xff", "https://vimeo.com/\xc3", "https://vimeo.com/\xed\xa0\x80x",
                           "https://vimeo\xe4\xb8.com/"}) {
    EXPECT_EQ(verdict(link), "URL 无法使用: 含有无效的字符编码") << link;
  }
}

}  // namespace
}  // namespace tesmar::links
