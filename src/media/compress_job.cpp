#include "media/compress_job.h"

namespace tesmar::media {

Result<std::string> start_compress(const shell::AppHandle&, requests::CompressRequest) {
  return fail("压缩功能尚未提供");
}

}  // namespace tesmar::media
