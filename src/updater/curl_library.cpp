/*
 * Loads libcurl by name at run time, binds each function the updater uses into a CurlLibrary and
 * runs the global initialisation; the first failed bind or a failed initialisation becomes the
 * cached error.
 */
#include "updater/curl_library.h"

#include "platform/shared_library.h"

namespace tesmar::updater {
namespace {

Result<CurlLibrary> open_curl() {
  auto library = platform::SharedLibrary::open("libcurl.so.4");
  if (!library) return fail(std::move(library).error());
  CurlLibrary curl;
  // curl_global_init is bound only into this local: it is called once here and not kept in the
  // struct.
  decltype(&curl_global_init) global_init = nullptr;
  for (Status bound :
       {library->bind("curl_global_init", global_init), library->bind("curl_easy_init", curl.easy_init),
        library->bind("curl_easy_setopt", curl.easy_setopt), library->bind("curl_easy_perform", curl.easy_perform),
        library->bind("curl_easy_getinfo", curl.easy_getinfo), library->bind("curl_easy_strerror", curl.easy_strerror),
        library->bind("curl_easy_cleanup", curl.easy_cleanup), library->bind("curl_slist_append", curl.slist_append),
        library->bind("curl_slist_free_all", curl.slist_free_all), library->bind("curl_url", curl.url),
        library->bind("curl_url_set", curl.url_set), library->bind("curl_url_get", curl.url_get),
        library->bind("curl_url_strerror", curl.url_strerror), library->bind("curl_url_cleanup", curl.url_cleanup),
        library->bind("curl_free", curl.free)}) {
    if (!bound) return fail(std::move(bound).error());
  }
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("libcurl could not be initialised");
  return curl;
}

}  // namespace

const Result<CurlLibrary>& curl_library() {
  // A function-local static is initialised once even when several threads call first, so the
  // library is opened at most once and a failure is never retried.
  static const Result<CurlLibrary> curl = open_curl();
  return curl;
}

}  // namespace tesmar::updater
