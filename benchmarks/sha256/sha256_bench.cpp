// Times the helper digest check on a 200 MB file next to `openssl dgst -sha256` of the same
// file, best of several alternating runs, and prints the throughput ratio (goal: >= 0.9).
//
// sha256_bench [file-size-in-MB] [runs]

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "binaries/candidate.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tesmar;

// Fills the file with pseudo-random words from a fixed seed, so equal sizes give identical files.
// The block holds 1 << 17 words, which is 1 MiB; 200 MB is 190 full blocks plus 770,560 bytes.
void write_random_file(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> block(1 << 17);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::size_t written = 0; written < bytes;) {
    for (auto& word : block) {
      // One xorshift step; a nonzero state stays nonzero.
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    // Cuts only the last block short, to the bytes still owed.
    const std::size_t size = std::min(bytes - written, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(size));
    written += size;
  }
}

// openssl's digest of the file and the seconds it took, process start included.
std::pair<std::string, double> time_openssl(const fs::path& path) {
  platform::ProcessCommand command;
  command.program = "/usr/bin/openssl";
  command.args = {"dgst", "-sha256", path.string()};
  const auto start = Clock::now();
  auto output = platform::run_process_output(command);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!output || output->exit_code != 0) {
    std::fprintf(stderr, "openssl failed\n");
    std::exit(1);
  }
  const auto& text = output->stdout_bytes;
  // Takes the 64 hex digits after the last "= " in openssl's "...(path)= <hex>" line. Using the
  // last match means a "= " inside the path does not matter.
  return {text.substr(text.rfind("= ") + 2, 64), seconds};
}

double time_verify(const binaries::BinaryCandidate& candidate) {
  const auto start = Clock::now();
  const auto verified = binaries::verify_sha256(candidate);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!verified) {
    std::fprintf(stderr, "digest check failed: %s\n", verified.error().message().c_str());
    std::exit(1);
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  // Sizes are decimal megabytes (1000 × 1000), matching the MB/s figures printed below.
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const fs::path path = fs::temp_directory_path() / ("tesmar-sha256-bench-" + std::to_string(::getpid()));
  write_random_file(path, megabytes * 1000 * 1000);

  // This first openssl run supplies the expected digest and warms the page cache; its time is
  // discarded.
  const auto [digest, warm_openssl] = time_openssl(path);
  // The candidate carries openssl's digest, so verify_sha256 succeeds only if both sides agree.
  const binaries::BinaryCandidate candidate{path, "bench", digest, binaries::BinarySource::Bundled};
  // An untimed warm-up run of the helper.
  time_verify(candidate);

  // Both bests start at 1e9 seconds; if runs is 0 they are printed unchanged.
  double best_ours = 1e9;
  double best_openssl = 1e9;
  for (int run = 0; run < runs; ++run) {
    best_ours = std::min(best_ours, time_verify(candidate));
    best_openssl = std::min(best_openssl, time_openssl(path).second);
  }
  fs::remove(path);

  const double mb = static_cast<double>(megabytes);
  std::printf("file: %zu MB, best of %d runs each\n", megabytes, runs);
  std::printf("verify_sha256:      %.3f s  %.0f MB/s\n", best_ours, mb / best_ours);
  std::printf("openssl dgst -sha256: %.3f s  %.0f MB/s\n", best_openssl, mb / best_openssl);
  // Dividing openssl's time by ours equals our throughput over openssl's; 0.55 s against 0.50 s
  // gives 0.91.
  std::printf("throughput ratio (verify_sha256 / openssl): %.2f (goal >= 0.90)\n", best_openssl / best_ours);
  return 0;
}
