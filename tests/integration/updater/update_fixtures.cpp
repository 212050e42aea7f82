/*
 * Builds what the updater tests need by driving outside tools and libraries: dpkg-deb for Debian
 * packages, minisign for keys and signatures, the Python update-server script for certificates and
 * the HTTPS server, libsodium for base64 and SHA-256, and libzip for archives made in memory.
 * Failures come back as text: run yields an empty string on success or a message, constructors
 * keep that message in error_ for tests to check first, and debian_package and the signing methods
 * return it in place of their result. Every file is read and written whole, in binary, through
 * read_text_file and write_text_file.
 */
#include "update_fixtures.h"

#include <sodium.h>
#include <zip.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace tesmar::testing {
namespace {

// Runs the program to its end; empty when it exits with 0, otherwise the program's path with the
// start error or its stderr, so callers test for empty.
std::string run(const std::string& program, std::vector<std::string> args) {
  platform::ProcessCommand command;
  command.program = program;
  command.args = std::move(args);
  auto output = platform::run_process_output(std::move(command));
  if (!output) return program + ": " + output.error();
  if (output->exit_code != 0) return program + " failed: " + output->stderr_bytes;
  return {};
}

}  // namespace

std::string base64(std::string_view bytes) {
  // The length libsodium gives counts the terminating NUL: 3 bytes give 4 characters plus the NUL,
  // 5 in all, trimmed back to 4 below.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // 32 digest bytes become 64 hex digits plus the NUL, and the returned string stops at that NUL.
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string unbase64(std::string_view text) {
  // Decoded bytes are never more than the base64 characters, so text.size() is room enough; size
  // receives how many were written.
  std::string out(text.size(), '\0');
  std::size_t size = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr, &size,
                    nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(size);
  return out;
}

std::string debian_package(const std::string& name, const std::string& version, const std::string& architecture,
                           const std::filesystem::path& postinst_marker) {
  // The tree gets DEBIAN/control, the postinst and one file under usr/share/<name>; the .deb is
  // built beside the root folder and its bytes are the result, or dpkg-deb's error text when
  // building fails.
  TempDir tree;
  const auto debian = tree.path() / "root" / "DEBIAN";
  std::filesystem::create_directories(debian);
  std::filesystem::create_directories(tree.path() / "root" / "usr" / "share" / name);
  write_text_file(tree.path() / "root" / "usr" / "share" / name / "file", "content\n");
  write_text_file(debian / "control", "Package: " + name + "\nVersion: " + version + "\nArchitecture: " + architecture +
                                          "\nMaintainer: Test <test@example.org>\n" +
                                          "Description: a package of the updater tests\n");
  write_text_file(debian / "postinst", "#!/bin/sh\ntouch '" + postinst_marker.string() + "'\n");
  // dpkg-deb refuses maintainer scripts whose mode lies outside 0555 to 0775; this gives 0755.
  std::filesystem::permissions(debian / "postinst",
                               std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                   std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                   std::filesystem::perms::others_exec);
  const auto out = tree.path() / "package.deb";
  if (std::string failed =
          run("/usr/bin/dpkg-deb", {"--root-owner-group", "--build", (tree.path() / "root").string(), out.string()});
      !failed.empty()) {
    return failed;
  }
  return read_text_file(out);
}

void set_installed_version(const std::filesystem::path& stand_in, const std::optional<std::string>& version) {
  if (version) {
    write_text_file(stand_in / "installed", *version);
  } else {
    std::filesystem::remove(stand_in / "installed");
  }
}

std::string zip_holding(const std::vector<std::pair<std::string, std::string>>& files) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close frees the archive's source; this extra reference keeps the buffer alive afterwards
  // so the written archive can be read back from it.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  for (const auto& [name, bytes] : files) {
    // A buffer source does not copy: the bytes of `files` must stay until zip_close writes the
    // archive.
    zip_source_t* content = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    // With ZIP_FL_OVERWRITE a repeated name replaces the earlier entry instead of failing.
    zip_file_add(archive, name.c_str(), content, ZIP_FL_OVERWRITE);
  }
  zip_close(archive);
  std::string out;
  if (zip_source_open(buffer) == 0) {
    char chunk[4096];
    // Reads 4096 bytes at a time until the source reports its end (0) or an error (negative).
    for (zip_int64_t n; (n = zip_source_read(buffer, chunk, sizeof chunk)) > 0;) out.append(chunk, n);
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  zip_error_fini(&error);
  return out;
}

std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_text_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

TestCertificates::TestCertificates() {
  // The script's "certs" command writes the CA, certificates and keys into dir_, where ca_file,
  // cert and key find them by name.
  error_ = run(TESMAR_PYTHON3, {TESMAR_UPDATE_SERVER, "certs", dir_.path().string()});
}

LocalUpdateServer::LocalUpdateServer(const TestCertificates& certificates, const std::string& cert_name) {
  platform::ProcessCommand command;
  command.program = TESMAR_PYTHON3;
  command.args = {TESMAR_UPDATE_SERVER, "serve", root_.path().string(), certificates.cert(cert_name).string(),
                  certificates.key(cert_name).string()};
  auto server = start_local_server("update server", std::move(command));
  if (!server) {
    error_ = server.error();
    return;
  }
  server_ = std::move(*server);
}

LocalUpdateServer::~LocalUpdateServer() { stop_local_server(server_); }

std::string LocalUpdateServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(server_.port) + "/" + path;
}

void LocalUpdateServer::put_sparse(const std::string& name, std::string_view head, std::uint64_t size) const {
  put(name, head);
  // Writes the head first, then extends the file to `size`; a size below the head's length cuts
  // the head short instead.
  std::filesystem::resize_file(root_.path() / name, size);
}

void LocalUpdateServer::put(const std::string& name, std::string_view bytes) const {
  // Parent folders are made so names with slashes, such as "v2/tesmar.deb", can be served.
  std::filesystem::create_directories((root_.path() / name).parent_path());
  write_text_file(root_.path() / name, bytes);
}

std::vector<nlohmann::json> LocalUpdateServer::requests() const {
  std::vector<nlohmann::json> requests;
  std::istringstream log(read_text_file(root_.path() / "requests.log"));
  // A missing log reads as empty and gives no requests; a line that is not JSON makes
  // nlohmann::json::parse throw.
  for (std::string line; std::getline(log, line);) requests.push_back(nlohmann::json::parse(line));
  return requests;
}

MinisignKey::MinisignKey() {
  const auto pub = dir_.path() / "key.pub";
  // -W makes a key without a password, so signing later asks for nothing.
  error_ = run(TESMAR_MINISIGN, {"-G", "-W", "-p", pub.string(), "-s", (dir_.path() / "key.sec").string()});
  if (error_.empty()) public_key_base64_ = base64(read_text_file(pub));
}

std::string MinisignKey::sign(std::string_view bytes, bool legacy) const {
  const auto file = dir_.path() / "package";
  // Each call overwrites the same "package" file and its .minisig, so signatures must be taken one
  // at a time.
  write_text_file(file, bytes);
  std::vector<std::string> args{
      "-S", "-s", (dir_.path() / "key.sec").string(), "-m", file.string(), "-t", "tesmar test release"};
  if (legacy) args.emplace_back("-l");
  if (std::string failed = run(TESMAR_MINISIGN, args); !failed.empty()) return failed;
  return base64(read_text_file(file.string() + ".minisig"));
}

std::string MinisignKey::sign_file(const std::filesystem::path& file) const {
  const auto signature = dir_.path() / "file.minisig";
  // -x puts the signature in dir_, so the signed file's own folder need not be writable.
  if (std::string failed = run(TESMAR_MINISIGN, {"-S", "-s", (dir_.path() / "key.sec").string(), "-m", file.string(),
                                                 "-x", signature.string(), "-t", "tesmar test release"});
      !failed.empty()) {
    return failed;
  }
  return base64(read_text_file(signature));
}

shell::AppContext update_context(const std::vector<std::string>& endpoints, const std::string& pubkey) {
  shell::AppContext context;
  context.product_name = "Tesmar";
  // Installed version 0.1.4 in both fields, so fixtures offering 0.1.5 count as newer.
  context.version = "0.1.4";
  context.package.name = "Tesmar";
  context.package.version = {0, 1, 4};
  context.facility_settings["updater"] = {
      {"endpoints", endpoints}, {"pubkey", pubkey}, {"windows", {{"installMode", "passive"}}}};
  return context;
}

}  // namespace tesmar::testing
