/*
 * Runs a function on a new named pthread, with an optional stack size, either waiting for it to
 * finish or leaving it detached. start_thread hands the name and function to the new thread in a
 * heap-allocated ThreadStart. The thread's entry function takes ownership and frees it when the
 * body returns.
 */
#include <pthread.h>

#include <memory>

#include "platform/os_error.h"
#include "platform/thread.h"

namespace tesmar::platform {
namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* raw) {
  // Ownership of the heap-allocated ThreadStart passes to this thread, and it is freed when the
  // body returns.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  // The kernel keeps at most 15 bytes of a thread name.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}

Result<pthread_t> start_thread(const std::string& name, std::size_t stack_size, std::function<void()> body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // A stack size of 0 keeps the default. A size pthread_attr_setstacksize rejects, such as one
  // below PTHREAD_STACK_MIN, fails before any thread starts.
  if (stack_size > 0) {
    if (const int error = pthread_attr_setstacksize(&attributes, stack_size); error != 0) {
      pthread_attr_destroy(&attributes);
      return fail(os_error_text(error));
    }
  }
  auto start = std::make_unique<ThreadStart>(ThreadStart{name, std::move(body)});
  pthread_t thread{};
  const int error = pthread_create(&thread, &attributes, thread_main, start.get());
  pthread_attr_destroy(&attributes);
  // If the thread could not be created, `start` still owns the ThreadStart and frees it here.
  if (error != 0) return fail(os_error_text(error));
  (void)start.release();  // NOLINT(bugprone-unused-return-value): owned by the thread now
  return thread;
}

}  // namespace

// The caller blocks until `body` has returned on the new thread.
Status run_on_named_thread_and_join(const std::string& name, std::size_t stack_size, std::function<void()> body) {
  auto thread = start_thread(name, stack_size, std::move(body));
  if (!thread) return fail(std::move(thread).error());
  pthread_join(*thread, nullptr);
  return {};
}

// The thread uses the default stack size, and no one can join it once it is detached.
Status spawn_named_detached_thread(const std::string& name, std::function<void()> body) {
  auto thread = start_thread(name, 0, std::move(body));
  if (!thread) return fail(std::move(thread).error());
  pthread_detach(*thread);
  return {};
}

}  // namespace tesmar::platform
