#pragma once
// One HTTP(S) GET with libcurl: certificate and host-name checks on, the CA file named by
// SSL_CERT_FILE (or the folder named by SSL_CERT_DIR) trusted instead of the system's,
// redirects followed within the allowed schemes, and limits on silence, never on length.

#include <chrono>
#include <string>

#include "util/result.h"

namespace tesmar::updater {

struct NetworkLimits {
  // How long connecting (with the TLS handshake) may take.
  std::chrono::seconds connect_timeout{30};
  // How long a transfer may go without receiving a byte; a slow transfer that moves never ends.
  std::chrono::seconds stall_limit{60};
};

struct HttpRequest {
  std::string url;
  std::string accept;
  std::string user_agent;
  bool https_only = true;  // else http and https
  NetworkLimits limits;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Any status is an answer; the error means no answer arrived.
Result<HttpResponse> http_get(const HttpRequest& request);

}  // namespace tesmar::updater
