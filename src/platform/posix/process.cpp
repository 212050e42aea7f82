#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

#include "platform/os_error.h"
#include "platform/process.h"

extern char** environ;

namespace tesmar::platform {
namespace {

std::int32_t exit_code_from_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The inherited environment (unless clean) with the extra variables set over it, in a stable order.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra, bool clean) {
  std::vector<std::string> entries;
  for (char** entry = clean ? nullptr : environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    bool replaced = false;
    for (const auto& [key, value] : extra) replaced = replaced || key == name;
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [key, value] : extra) {
    std::string entry = key;
    entry += '=';
    entry += value;
    entries.push_back(std::move(entry));
  }
  return entries;
}

struct Pipe {
  int read_end = -1;
  int write_end = -1;
};

void close_pipe(Pipe& pipe) {
  if (pipe.read_end >= 0) close(pipe.read_end);
  if (pipe.write_end >= 0) close(pipe.write_end);
  pipe = {};
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
};

}  // namespace

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PipeReader::~PipeReader() {
  if (fd_ >= 0) close(fd_);
}

Result<std::size_t> PipeReader::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t count = ::read(fd_, buffer, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return fail(os_error_text(errno));
  }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      exit_code_(std::exchange(other.exit_code_, std::nullopt)),
      stdout_(std::exchange(other.stdout_, std::nullopt)),
      stderr_(std::exchange(other.stderr_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    pid_ = std::exchange(other.pid_, -1);
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
    stdout_ = std::exchange(other.stdout_, std::nullopt);
    stderr_ = std::exchange(other.stderr_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() = default;

std::uint32_t ChildProcess::id() const { return static_cast<std::uint32_t>(pid_); }

Result<std::optional<std::int32_t>> ChildProcess::try_wait() {
  if (exit_code_) return std::optional<std::int32_t>(exit_code_);
  int status = 0;
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done < 0) return fail(os_error_text(errno));
  if (done == 0) return std::optional<std::int32_t>();
  exit_code_ = exit_code_from_status(status);
  return std::optional<std::int32_t>(exit_code_);
}

Result<std::int32_t> ChildProcess::wait() {
  if (exit_code_) return *exit_code_;
  int status = 0;
  for (;;) {
    if (waitpid(pid_, &status, 0) >= 0) break;
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  exit_code_ = exit_code_from_status(status);
  return *exit_code_;
}

Status ChildProcess::wait_until_ended() {
  if (exit_code_) return {};
  siginfo_t info{};
  for (;;) {
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) return {};
    if (errno != EINTR) return fail(os_error_text(errno));
  }
}

Status ChildProcess::terminate() {
  if (exit_code_) return {};
  // An unreaped child keeps its pid and so its group's id, so the signal cannot reach a stranger.
  return end_process_group(static_cast<std::uint32_t>(pid_));
}

Status end_process_group(std::uint32_t leader) {
  const auto pid = static_cast<pid_t>(leader);
  if (kill(-pid, SIGKILL) == 0) return {};
  // No group left under that id (the leader may have moved to another one): the leader alone.
  if (errno == ESRCH && kill(pid, SIGKILL) == 0) return {};
  if (errno != ESRCH) return fail(os_error_text(errno));
  return {};
}

Result<ChildProcess> spawn_process(const ProcessCommand& command) {
  std::error_code unresolved;
  const std::string program =
      (command.working_dir ? std::filesystem::absolute(command.program, unresolved) : command.program).native();
  if (unresolved) return fail(os_error_text(unresolved.value()));

  Pipe out;
  Pipe err;
  const auto make_pipe = [](Pipe& pipe) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    pipe = {fds[0], fds[1]};
    return true;
  };
  if ((command.pipe_stdout && !make_pipe(out)) || (command.pipe_stderr && !make_pipe(err))) {
    const int error = errno;
    close_pipe(out);
    close_pipe(err);
    return fail(os_error_text(error));
  }

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out.write_end >= 0) posix_spawn_file_actions_adddup2(&setup.actions, out.write_end, STDOUT_FILENO);
  if (err.write_end >= 0) posix_spawn_file_actions_adddup2(&setup.actions, err.write_end, STDERR_FILENO);
  // Libraries and other threads open descriptors without close-on-exec; none of them is the child's.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  if (command.working_dir) posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_dir->c_str());
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&setup.attributes, &signals);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&setup.attributes, &signals);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> args_storage;
  args_storage.reserve(command.args.size() + 1);
  args_storage.push_back(program);
  args_storage.insert(args_storage.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  argv.reserve(args_storage.size() + 1);
  for (auto& arg : args_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage = child_environment(command.extra_env, command.clean_env);
  std::vector<char*> envp;
  envp.reserve(env_storage.size() + 1);
  for (auto& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn has no step for the mask; the child has its own once posix_spawn returns.
  const std::optional<mode_t> own_mask =
      command.file_mode_mask ? std::optional(::umask(static_cast<mode_t>(*command.file_mode_mask))) : std::nullopt;
  const int error = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
  if (own_mask) ::umask(*own_mask);
  if (out.write_end >= 0) close(std::exchange(out.write_end, -1));
  if (err.write_end >= 0) close(std::exchange(err.write_end, -1));
  if (error != 0) {
    close_pipe(out);
    close_pipe(err);
    return fail(os_error_text(error));
  }
  ChildProcess child;
  child.pid_ = pid;
  if (out.read_end >= 0) child.stdout_.emplace(out.read_end);
  if (err.read_end >= 0) child.stderr_.emplace(err.read_end);
  return child;
}

Result<ProcessOutput> run_process_output(ProcessCommand command, std::optional<std::chrono::milliseconds> time_limit,
                                         const ChildWatch* watch) {
  command.pipe_stdout = true;
  command.pipe_stderr = true;
  auto child = spawn_process(command);
  if (!child) return fail(std::move(child).error());
  if (watch != nullptr) watch->started(child->id());
  ProcessOutput output;
  std::array<std::optional<PipeReader>, 2> readers{child->take_stdout(), child->take_stderr()};
  std::array<std::string*, 2> sinks{&output.stdout_bytes, &output.stderr_bytes};
  const auto deadline = time_limit ? std::optional(std::chrono::steady_clock::now() + *time_limit) : std::nullopt;
  // Both streams are drained together so that a child filling one pipe never blocks.
  std::array<char, 65536> buffer{};
  for (;;) {
    std::array<pollfd, 2> fds{};
    nfds_t count = 0;
    std::array<int, 2> which{};
    for (int i = 0; i < 2; ++i) {
      if (!readers[i]) continue;
      fds[count] = pollfd{readers[i]->native_fd(), POLLIN, 0};
      which[count++] = i;
    }
    if (count == 0) break;
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        output.timed_out = true;
        (void)child->terminate();
        break;
      }
      wait_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
    }
    const int ready = poll(fds.data(), count, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t k = 0; k < count && ready > 0; ++k) {
      if (fds[k].revents == 0) continue;
      auto& reader = readers[which[k]];
      auto got = reader->read(buffer.data(), buffer.size());
      if (!got || *got == 0) {
        reader.reset();
        continue;
      }
      sinks[which[k]]->append(buffer.data(), *got);
    }
  }
  if (watch != nullptr) {
    (void)child->wait_until_ended();
    watch->ending(child->id());
  }
  auto code = child->wait();
  if (!code) return fail(std::move(code).error());
  output.exit_code = *code;
  return output;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(getpid()); }

bool running_as_administrator() { return geteuid() == 0; }

}  // namespace tesmar::platform
