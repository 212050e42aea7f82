// A child process for tests: performs its arguments in order.
//   out TEXT / err TEXT     write TEXT (no line end added) to stdout / stderr
//   outln TEXT / errln TEXT write TEXT and a line feed
//   outhex HEX / errhex HEX write raw bytes given in hex
//   big N / bigerr N        write a line of N 'x' / 'e' characters and a line feed to stdout / stderr
//   lines N                 write the lines 0 to N-1 to stdout
//   env NAME                write NAME's value (or <unset>) and a line feed to stdout
//   stdin                   write what standard input holds, in brackets, to stdout
//   sleep MS                sleep
//   closeout                close stdout and stderr, keep running
//   hold MS                 leave a grandchild that keeps stdout and stderr open for MS ms
//   touch PATH              create an empty file
//   fds                     write the numbers of its open descriptors, blank-separated, and a line feed
//   exit N                  exit with code N
//   signal N                raise signal N
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace {

void write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string op = argv[i];
    const std::string arg = i + 1 < argc ? argv[i + 1] : "";
    if (op == "out")
      write_all(1, arg), ++i;
    else if (op == "err")
      write_all(2, arg), ++i;
    else if (op == "outln")
      write_all(1, arg + "\n"), ++i;
    else if (op == "errln")
      write_all(2, arg + "\n"), ++i;
    else if (op == "outhex")
      write_all(1, from_hex(arg)), ++i;
    else if (op == "errhex")
      write_all(2, from_hex(arg)), ++i;
    else if (op == "big")
      write_all(1, std::string(std::stoul(arg), 'x') + "\n"), ++i;
    else if (op == "bigerr")
      write_all(2, std::string(std::stoul(arg), 'e') + "\n"), ++i;
    else if (op == "lines") {
      std::string all;
      for (unsigned long n = 0; n < std::stoul(arg); ++n) all += std::to_string(n) + "\n";
      write_all(1, all), ++i;
    } else if (op == "env") {
      const char* value = std::getenv(arg.c_str());
      write_all(1, std::string(value ? value : "<unset>") + "\n");
      ++i;
    } else if (op == "stdin") {
      std::string all;
      char buffer[4096];
      ssize_t n;
      while ((n = read(0, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(n));
      write_all(1, "[" + all + "]\n");
    } else if (op == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(arg)));
      ++i;
    } else if (op == "closeout") {
      close(1);
      close(2);
    } else if (op == "hold") {
      const long ms = std::stol(arg);
      if (fork() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        _exit(0);
      }
      ++i;
    } else if (op == "touch") {
      std::fclose(std::fopen(arg.c_str(), "w"));
      ++i;
    } else if (op == "fds") {
      DIR* dir = opendir("/proc/self/fd");
      std::string list;
      while (dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == dirfd(dir)) continue;
        list += (list.empty() ? "" : " ") + std::string(entry->d_name);
      }
      if (dir != nullptr) closedir(dir);
      write_all(1, list + "\n");
    } else if (op == "exit") {
      return std::stoi(arg);
    } else if (op == "signal") {
      raise(std::stoi(arg));
      ++i;
    } else {
      std::fprintf(stderr, "unknown op %s\n", op.c_str());
      return 99;
    }
  }
  return 0;
}
