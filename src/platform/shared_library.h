#pragma once
// A shared library opened when first needed: what the application rarely uses (the update
// client's network and digest libraries) is not loaded, relocated and paid for at every start.

#include <string>

#include "util/result.h"

namespace tesmar::platform {

class SharedLibrary {
 public:
  // Opens `soname` (e.g. "libcurl.so.4") as the dynamic loader finds it; the library stays
  // loaded for the rest of the process.
  static Result<SharedLibrary> open(const std::string& soname);

  // Points `function` at the library's function `name`, or says why it cannot.
  template <class Function>
  Status bind(const char* name, Function*& function) const {
    auto address = symbol(name);
    if (!address) return fail(std::move(address).error());
    function = reinterpret_cast<Function*>(*address);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    return {};
  }

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  Result<void*> symbol(const char* name) const;

  void* handle_;
  std::string soname_;
};

}  // namespace tesmar::platform
