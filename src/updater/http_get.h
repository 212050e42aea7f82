#pragma once
// One HTTP(S) GET with libcurl: certificate and host-name checks on, the CA file named by
// SSL_CERT_FILE (or the folder named by SSL_CERT_DIR) trusted instead of the system's,
// redirects followed within the allowed schemes, limits on silence and on the body's length.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "updater/package_size.h"
#include "util/result.h"

namespace tesmar::updater {

// A feed record is a few KiB.
inline constexpr std::uint64_t kMaxFeedBytes = std::uint64_t{1} << 20;  // 1 MiB

struct NetworkLimits {
  // How long connecting (with the TLS handshake) may take.
  std::chrono::seconds connect_timeout{30};
  // How long a transfer may go without receiving a byte; a slow transfer that moves never ends.
  std::chrono::seconds stall_limit{60};
  std::uint64_t max_feed_bytes = kMaxFeedBytes;
  std::uint64_t max_package_bytes = kMaxPackageBytes;
};

struct HttpRequest {
  std::string url;
  std::string accept;
  std::string user_agent;
  bool https_only = true;  // else http and https
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds stall_limit{60};
  // A body that announces or reaches more fails the request, naming `body_name` and the limit.
  std::uint64_t max_body_bytes = kMaxFeedBytes;
  std::string body_name = "the answer";
};

// Takes each piece of the body as it arrives; an error stops the transfer and becomes its error.
using BodySink = std::function<Status(std::string_view)>;

// The status of the answer, its body handed to `sink` piece by piece. Any status is an answer;
// the error means no answer arrived whole.
Result<long> http_get_streamed(const HttpRequest& request, const BodySink& sink);

struct HttpResponse {
  long status = 0;
  std::string body;
};

// The same, the body collected in memory (within the request's limit).
Result<HttpResponse> http_get(const HttpRequest& request);

}  // namespace tesmar::updater
