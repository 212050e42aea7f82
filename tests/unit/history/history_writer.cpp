// Saves the entries "dl-7-N", "dl-7-N+1", ... one after the other into the database given as the
// first argument, starting at the N given as the second, and prints each number once its save
// has returned. Runs until it is killed.
#include <cstdio>
#include <string>

#include "history/history_store.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::filesystem::path db_path = argv[1];
  const std::string padding(16 * 1024, 'p');
  for (unsigned long long number = std::stoull(argv[2]);; ++number) {
    const std::string id = "dl-7-" + std::to_string(number);
    tesmar::history::HistoryEntry entry{id,     "title " + id, "https://example.test/" + id, "", padding,
                                        number, number,        "/downloads/" + id + ".mp4"};
    if (auto saved = tesmar::history::save_history_entry(db_path, entry); !saved) {
      std::fprintf(stderr, "%s\n", saved.error().c_str());
      return 1;
    }
    std::printf("%llu\n", number);
    std::fflush(stdout);
  }
}
