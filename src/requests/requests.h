#pragma once
// The records that start_download and start_compress take, read from their JSON value.
// Only shape and JSON types are checked here; the jobs check the content.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace tesmar::requests {

struct DownloadRequest {
  std::string url;
  bool audio_only = false;
  std::string out_dir;
  bool use_browser_cookies = false;
};

struct CompressRequest {
  std::string input;
  std::string output_dir;
  std::string codec;
  std::string quality;
  std::uint32_t height = 0;  // 0 keeps the source height
  std::string aspect;
  std::string container;
};

// Read a record from an object or from its positional array form. The error is the JSON
// reader's message, e.g. "missing field `outDir`".
Result<DownloadRequest> read_download_request(const nlohmann::json& value);
Result<CompressRequest> read_compress_request(const nlohmann::json& value);

}  // namespace tesmar::requests
