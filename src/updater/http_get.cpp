/*
 * Performs one HTTP(S) GET through the functions of the CurlLibrary that curl_library() supplies,
 * passing each piece of the body to a caller's sink. http_get_streamed sets up an easy handle,
 * points the write callback take_body at a BodyState on its own stack, runs the transfer, and then
 * turns the outcome into an error or the response status. The order of that final check matters: a
 * sink error comes first, then the size limit, then transport failures. http_get wraps it with a
 * sink that gathers the body into an HttpResponse.
 */
#include "updater/http_get.h"

#include <memory>
#include <optional>

#include "platform/paths.h"
#include "updater/curl_library.h"

namespace tesmar::updater {
namespace {

// What the write callback knows: where the body goes, how much may come, and why it stopped.
struct BodyState {
  // Borrowed from the caller and used only while easy_perform runs inside http_get_streamed.
  const BodySink* sink = nullptr;
  // The body may hold at most this many bytes in total; received never goes above it.
  std::uint64_t limit = 0;
  std::uint64_t received = 0;
  bool too_large = false;
  std::optional<std::string> sink_error;
};

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<BodyState*>(user);
  const std::size_t length = size * count;
  // The check compares against the room left rather than received + length, so the sum cannot
  // overflow. With limit 100 and received 90, a 20-byte piece is refused and a 10-byte piece is
  // taken.
  if (length > state->limit - state->received) {
    state->too_large = true;
    return 0;  // stops the transfer
  }
  state->received += length;
  // The sink's error is kept so the caller sees it rather than the generic write error curl
  // reports after a callback returns 0.
  if (Status taken = (*state->sink)(std::string_view(data, length)); !taken) {
    state->sink_error = taken.error();
    return 0;
  }
  return length;
}

}  // namespace

Result<long> http_get_streamed(const HttpRequest& request, const BodySink& sink) {
  const Result<CurlLibrary>& loaded = curl_library();
  if (!loaded) return fail("the HTTP client could not start: " + loaded.error());
  const CurlLibrary& curl = *loaded;
  // Owned through unique_ptr with deleters, so the handle and the header list are freed on every
  // return path below.
  const auto cleanup = [&curl](CURL* easy) { curl.easy_cleanup(easy); };
  std::unique_ptr<CURL, decltype(cleanup)> easy(curl.easy_init(), cleanup);
  if (!easy) return fail("the HTTP client could not start");
  const auto free_all = [&curl](curl_slist* list) { curl.slist_free_all(list); };
  std::unique_ptr<curl_slist, decltype(free_all)> headers(
      curl.slist_append(nullptr, ("Accept: " + request.accept).c_str()), free_all);

  BodyState body;
  body.sink = &sink;
  body.limit = request.max_body_bytes;
  char error_text[CURL_ERROR_SIZE] = {};
  // The same scheme list also governs redirects, so an https-only request cannot be redirected to
  // plain http.
  const char* protocols = request.https_only ? "https" : "http,https";
  CURL* handle = easy.get();
  curl.easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl.easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl.easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl.easy_setopt(handle, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
  curl.easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl.easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // Where the system's TLS tools look for a replacement trust store (tests, company proxies).
  const auto ca_file = platform::env_var("SSL_CERT_FILE");
  if (ca_file && !ca_file->empty()) curl.easy_setopt(handle, CURLOPT_CAINFO, ca_file->c_str());
  const auto ca_dir = platform::env_var("SSL_CERT_DIR");
  if (ca_dir && !ca_dir->empty()) curl.easy_setopt(handle, CURLOPT_CAPATH, ca_dir->c_str());
  curl.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_timeout.count()));
  // Fewer than one byte a second over the whole limit means nothing arrived in that time.
  curl.easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl.easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit.count()));
  // A length announced beyond the limit fails before any of the body is taken.
  curl.easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, take_body);
  curl.easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  curl.easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode code = curl.easy_perform(handle);
  // Both take_body refusals make curl fail with its write error. The flags are therefore checked
  // before `code` to report the real reason.
  if (body.sink_error) return fail(*body.sink_error);
  if (body.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return fail(request.body_name + " from " + request.url + " is larger than the " +
                size_text(request.max_body_bytes) + " allowed");
  }
  if (code != CURLE_OK) {
    // The detailed text curl wrote into the error buffer is preferred; the generic message for the
    // code is the fallback.
    const std::string reason = error_text[0] != '\0' ? error_text : curl.easy_strerror(code);
    return fail("error sending request for url (" + request.url + "): " + reason);
  }
  long status = 0;
  curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // Any status, including 404 or 500, is a successful result here; judging it is left to the
  // caller.
  return status;
}

Result<HttpResponse> http_get(const HttpRequest& request) {
  HttpResponse response;
  // The sink captures `response` by reference and never refuses, so only the request's limit
  // bounds the body.
  auto status = http_get_streamed(request, [&](std::string_view piece) -> Status {
    response.body.append(piece);
    return {};
  });
  if (!status) return fail(status.error());
  response.status = *status;
  return response;
}

}  // namespace tesmar::updater
