// Writes about N bytes of helper-like output lines to standard output, every other one a
// download progress line.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const unsigned long long total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000000ull;
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  unsigned long long written = 0;
  for (unsigned long long n = 0; written < total; ++n) {
    char line[128];
    const int length =
        n % 2 == 0
            ? std::snprintf(line, sizeof line, "[download]  %4.1f%% of  532.95MiB at   55.39MiB/s ETA 00:%02llu\n",
                            static_cast<double>(n % 1000) / 10.0, n % 60)
            : std::snprintf(line, sizeof line, "[info] fragment %llu: writing a data chunk to the output file\n", n);
    std::fwrite(line, 1, static_cast<std::size_t>(length), stdout);
    written += static_cast<unsigned long long>(length);
  }
  return 0;
}
