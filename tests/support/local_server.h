#pragma once
// Test servers on 127.0.0.1 that print the port they chose on their first output line.

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/process.h"
#include "util/result.h"

namespace tesmar::testing {

struct LocalServer {
  platform::ChildProcess process;
  int port = 0;
};

// Starts the server and reads its port; the error begins with `name`.
inline Result<LocalServer> start_local_server(const std::string& name, platform::ProcessCommand command) {
  command.pipe_stdout = true;
  auto child = platform::spawn_process(command);
  if (!child) return fail(name + ": " + child.error());
  LocalServer server{std::move(*child), 0};
  auto out = server.process.take_stdout();
  std::string line;
  char c = 0;
  for (;;) {
    auto read = out->read(&c, 1);
    if (!read || *read == 0 || c == '\n') break;
    line += c;
  }
  server.port = std::atoi(line.c_str());
  if (server.port == 0) {
    (void)server.process.terminate();
    (void)server.process.wait();
    return fail(name + " printed no port");
  }
  return server;
}

inline void stop_local_server(LocalServer& server) {
  if (server.port == 0) return;
  (void)server.process.terminate();
  (void)server.process.wait();
}

}  // namespace tesmar::testing
