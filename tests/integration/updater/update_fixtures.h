#pragma once
// What the updater tests run against: an HTTPS server on 127.0.0.1 with certificates from a
// test CA (tests/support/update_server.py), minisign keys made with Debian's minisign, and
// an application context whose updater settings point at them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/context.h"
#include "support/local_server.h"
#include "support/resident_memory.h"
#include "support/scoped_test_env.h"

namespace tesmar::testing {

std::string base64(std::string_view bytes);
// The SHA-256 digest of `bytes` in lower-case hexadecimal, as sha256sum prints it.
std::string sha256_hex(std::string_view bytes);
std::string unbase64(std::string_view text);
std::string read_text_file(const std::filesystem::path& path);
void write_text_file(const std::filesystem::path& path, std::string_view text);

// A Debian package built with dpkg-deb: this name, version and architecture, one file, and a
// postinst script that creates `postinst_marker`.
std::string debian_package(const std::string& name, const std::string& version, const std::string& architecture,
                           const std::filesystem::path& postinst_marker);

// Which version of this application the stand-in package tool whose folder is `stand_in` answers
// is installed (support/stand_in_package_tool.sh); none when nothing is.
void set_installed_version(const std::filesystem::path& stand_in, const std::optional<std::string>& version);

// A ZIP archive holding these files, in this order.
std::string zip_holding(const std::vector<std::pair<std::string, std::string>>& files);

// The test CA and server certificates: good (127.0.0.1, localhost), wrong-host, self-signed.
class TestCertificates {
 public:
  TestCertificates();
  const std::string& error() const { return error_; }
  std::filesystem::path ca_file() const { return dir_.path() / "ca.pem"; }
  std::filesystem::path cert(const std::string& name) const { return dir_.path() / (name + ".pem"); }
  std::filesystem::path key(const std::string& name) const { return dir_.path() / (name + ".key"); }

 private:
  TempDir dir_;
  std::string error_;
};

// Serves a folder over HTTPS with one of the certificates; see update_server.py for routes.
class LocalUpdateServer {
 public:
  LocalUpdateServer(const TestCertificates& certificates, const std::string& cert_name);
  ~LocalUpdateServer();
  LocalUpdateServer(const LocalUpdateServer&) = delete;
  LocalUpdateServer& operator=(const LocalUpdateServer&) = delete;

  const std::string& error() const { return error_; }
  // "https://127.0.0.1:{port}/{path}"
  std::string url(const std::string& path) const;
  std::filesystem::path root() const { return root_.path(); }
  void put(const std::string& name, std::string_view bytes) const;
  // A file of `size` bytes that begins with `head`, the rest zeros that take no disk space.
  void put_sparse(const std::string& name, std::string_view head, std::uint64_t size) const;
  // One JSON object per request so far: path, accept, userAgent.
  std::vector<nlohmann::json> requests() const;

 private:
  TempDir root_;
  LocalServer server_;
  std::string error_;
};

// A minisign key pair without a password.
class MinisignKey {
 public:
  MinisignKey();
  const std::string& error() const { return error_; }
  // Base64 of the public-key file, as the updater settings carry it.
  const std::string& public_key_base64() const { return public_key_base64_; }
  // Base64 of the signature file of `bytes`: prehashed ("ED") or, when legacy, "Ed".
  std::string sign(std::string_view bytes, bool legacy = false) const;
  // The same (prehashed) for a file, which is read where it lies.
  std::string sign_file(const std::filesystem::path& file) const;

 private:
  TempDir dir_;
  std::string public_key_base64_;
  std::string error_;
};

// Tesmar 0.1.4 with updater settings for these endpoints and this key, install mode passive.
shell::AppContext update_context(const std::vector<std::string>& endpoints, const std::string& pubkey);

}  // namespace tesmar::testing
