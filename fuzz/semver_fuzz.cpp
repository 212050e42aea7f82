// Semantic versions, up to three a run (one per line): a parsed version reads back from its
// canonical text, and precedence is a total order that tells two different versions apart.
#include <array>
#include <optional>

#include "fuzz_support.h"
#include "updater/semver.h"

namespace {

using namespace tesmar;
using updater::SemVer;

std::strong_ordering reversed(std::strong_ordering order) { return 0 <=> order; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto lines = fuzz::split(fuzz::as_text(data, size), "\n", 3);
  std::array<std::optional<SemVer>, 3> versions;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto parsed = updater::parse_semver(lines[i]);
    if (!parsed) continue;
    const auto again = updater::parse_semver(updater::to_string(*parsed));
    fuzz::check(again && *again == *parsed, "a version reads back from its canonical text");
    fuzz::check(updater::compare_semver(*parsed, *parsed) == 0, "a version equals itself");
    versions[i] = std::move(*parsed);
  }
  for (const auto& a : versions) {
    for (const auto& b : versions) {
      if (!a || !b) continue;
      const auto order = updater::compare_semver(*a, *b);
      fuzz::check(order == reversed(updater::compare_semver(*b, *a)), "precedence is antisymmetric");
      fuzz::check((order == 0) == (*a == *b), "only the same version ranks equal");
      for (const auto& c : versions) {
        if (!c || order > 0) continue;
        if (updater::compare_semver(*b, *c) <= 0) {
          fuzz::check(updater::compare_semver(*a, *c) <= 0, "precedence is transitive");
        }
      }
    }
  }
  return 0;
}
