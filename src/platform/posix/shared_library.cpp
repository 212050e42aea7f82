#include "platform/shared_library.h"

#include <dlfcn.h>

namespace tesmar::platform {
namespace {

std::string loader_error() {
  const char* error = dlerror();
  return error != nullptr ? error : "unknown error";
}

}  // namespace

Result<SharedLibrary> SharedLibrary::open(const std::string& soname) {
  // Never closed: its functions may be reached from any thread until the process ends.
  void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail(soname + " could not be loaded: " + loader_error());
  return SharedLibrary(handle, soname);
}

Result<void*> SharedLibrary::symbol(const char* name) const {
  dlerror();
  void* address = dlsym(handle_, name);
  if (address == nullptr) return fail(soname_ + " has no " + name + ": " + loader_error());
  return address;
}

}  // namespace tesmar::platform
