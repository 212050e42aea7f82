#include "downloader/download_job.h"

namespace tesmar::downloader {

Result<std::string> start_download(const shell::AppHandle&, requests::DownloadRequest) {
  return fail("下载功能尚未提供");
}

}  // namespace tesmar::downloader
