/*
 * Starts and watches child processes on Linux with fork and execve. spawn_process prepares
 * everything the child needs before forking. In the child, become_child resets signals, puts the
 * child in its own process group, redirects standard streams and descriptors, and then calls
 * execve. Any failure reaches the parent as an errno sent over a close-on-exec report pipe.
 * ChildProcess holds the pid, the cached exit code and the pipe readers. Its wait methods make
 * sure the pid is reaped only once. run_process_output builds on spawn_process: it drains both
 * output pipes together with poll, can enforce a time limit, and tells a ChildWatch when the child
 * starts and ends.
 */
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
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
  // A normal exit gives its status. A death by signal gives 128 plus the signal number, so SIGKILL
  // (9) gives 137. Anything else gives -1.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The inherited environment (unless clean) with the extra variables set over it, in a stable order.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra, bool clean) {
  std::vector<std::string> entries;
  // With `clean` set, the loop starts from null and no inherited entry is kept.
  for (char** entry = clean ? nullptr : environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // An entry without '=' is treated as if the whole entry were its name.
    const auto equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    bool replaced = false;
    // Any inherited variable that an extra one names is dropped here, because the extra one is
    // appended below. Inherited entries keep environ's order, and the extras follow in the order
    // given.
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
  // -1 means that end is not open.
  int read_end = -1;
  int write_end = -1;
};

void close_pipe(Pipe& pipe) {
  if (pipe.read_end >= 0) close(pipe.read_end);
  if (pipe.write_end >= 0) close(pipe.write_end);
  // Resetting both ends to -1 means closing the same Pipe again does nothing.
  pipe = {};
}

// Everything the child needs, made before the fork: in the child of a process with other threads
// only system calls may run until the program starts.
struct ChildPlan {
  // The path as passed to execve; it is made absolute when a working folder is given.
  const char* program;
  char* const* argv;
  char* const* envp;
  int stdout_fd;
  int stderr_fd;
  // A descriptor of the folder to fchdir into, or a negative value to stay where the parent is.
  int working_folder;
  int file_mode_mask;  // -1: the parent's
  bool ends_with_starter;
  // These descriptors stay open across execve; all others above stderr are closed on exec.
  const int* passed;
  std::size_t passed_count;
  // The parent's pid, recorded before the fork, so the child can tell whether its parent has
  // already gone.
  pid_t parent;
  // The write end of the report pipe. It is close-on-exec, so a successful execve closes it
  // unwritten.
  int report_fd;
};

[[noreturn]] void give_up_in_child(int report_fd, int error) {
  (void)!write(report_fd, &error, sizeof error);
  _exit(127);
}

[[noreturn]] void become_child(const ChildPlan& plan) {
  sigset_t no_signals;
  sigemptyset(&no_signals);
  // The child inherits the parent's signal mask, and blocked signals would stay blocked in the new
  // program.
  sigprocmask(SIG_SETMASK, &no_signals, nullptr);
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  // An ignored SIGPIPE would survive execve, so it is reset to the default action.
  sigaction(SIGPIPE, &by_default, nullptr);
  // The child leads its own process group, so end_process_group can kill the child and everything
  // it starts.
  if (setpgid(0, 0) != 0) give_up_in_child(plan.report_fd, errno);
  if (plan.ends_with_starter) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) give_up_in_child(plan.report_fd, errno);
    // A starter that went before the line above sent no signal: the child must not run on alone.
    if (getppid() != plan.parent) _exit(127);
  }
  // Standard input is always /dev/null, so the child can never wait on the parent's terminal or
  // input.
  const int null_input = open("/dev/null", O_RDONLY);
  if (null_input < 0) give_up_in_child(plan.report_fd, errno);
  if (null_input != STDIN_FILENO) {
    if (dup2(null_input, STDIN_FILENO) < 0) give_up_in_child(plan.report_fd, errno);
    close(null_input);
  }
  // A negative descriptor leaves the parent's stdout or stderr in place.
  if (plan.stdout_fd >= 0 && dup2(plan.stdout_fd, STDOUT_FILENO) < 0) give_up_in_child(plan.report_fd, errno);
  if (plan.stderr_fd >= 0 && dup2(plan.stderr_fd, STDERR_FILENO) < 0) give_up_in_child(plan.report_fd, errno);
  if (plan.working_folder >= 0 && fchdir(plan.working_folder) != 0) give_up_in_child(plan.report_fd, errno);
  if (plan.file_mode_mask >= 0) umask(static_cast<mode_t>(plan.file_mode_mask));
  // Libraries and other threads open descriptors without close-on-exec; none of them is the child's.
  if (close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) give_up_in_child(plan.report_fd, errno);
  for (std::size_t i = 0; i < plan.passed_count; ++i) {
    if (fcntl(plan.passed[i], F_SETFD, 0) != 0) give_up_in_child(plan.report_fd, errno);
  }
  execve(plan.program, plan.argv, plan.envp);
  // execve returns only on failure, and its errno is what the parent receives.
  give_up_in_child(plan.report_fd, errno);
}

}  // namespace

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
  if (this != &other) {
    // Any descriptor this reader already holds is closed before it takes over the other's.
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
    // A read interrupted by a signal is retried. A result of 0 means end of file.
    const ssize_t count = ::read(fd_, buffer, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return fail(os_error_text(errno));
  }
}

// A moved-from ChildProcess has pid -1 and holds no exit code and no readers.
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
  // Once an exit code is cached, the pid has been reaped and must not be waited on again, so the
  // cached value is returned.
  if (exit_code_) return std::optional<std::int32_t>(exit_code_);
  int status = 0;
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done < 0) return fail(os_error_text(errno));
  // A result of zero means the child is still running.
  if (done == 0) return std::optional<std::int32_t>();
  exit_code_ = exit_code_from_status(status);
  return std::optional<std::int32_t>(exit_code_);
}

Result<std::int32_t> ChildProcess::wait() {
  if (exit_code_) return *exit_code_;
  int status = 0;
  for (;;) {
    // Waits interrupted by signals are retried until the child has been reaped.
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
    // WNOWAIT leaves the ended child unreaped, so its pid cannot be reused yet. A later wait()
    // still gets the exit status.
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
  // A negative pid sends the signal to every process in that group.
  if (kill(-pid, SIGKILL) == 0) return {};
  // No group left under that id (the leader may have moved to another one): the leader alone.
  if (errno == ESRCH && kill(pid, SIGKILL) == 0) return {};
  // ESRCH from both calls means nothing is left to kill, which counts as success.
  if (errno != ESRCH) return fail(os_error_text(errno));
  return {};
}

Result<ChildProcess> spawn_process(const ProcessCommand& command) {
  // Only descriptors above stderr that are currently open may be passed; anything else fails with
  // EBADF before any process starts.
  for (const int passed : command.passed_descriptors) {
    if (passed <= STDERR_FILENO || fcntl(passed, F_GETFD) < 0) return fail(os_error_text(EBADF));
  }
  std::error_code unresolved;
  // The child changes folder before execve, so a relative program is first made absolute against
  // the parent's current folder.
  const std::string program =
      (command.working_folder >= 0 ? std::filesystem::absolute(command.program, unresolved) : command.program).native();
  if (unresolved) return fail(os_error_text(unresolved.value()));

  Pipe out;
  Pipe err;
  Pipe report;
  const auto make_pipe = [](Pipe& pipe) {
    int fds[2];
    // All pipes are close-on-exec. The child keeps only the ends that dup2 copies onto its
    // standard streams.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    pipe = {fds[0], fds[1]};
    return true;
  };
  const auto close_all = [&] {
    close_pipe(out);
    close_pipe(err);
    close_pipe(report);
  };
  if ((command.pipe_stdout && !make_pipe(out)) || (command.pipe_stderr && !make_pipe(err)) || !make_pipe(report)) {
    // errno is saved before close_all, because the close calls may change it.
    const int error = errno;
    close_all();
    return fail(os_error_text(error));
  }

  std::vector<std::string> args_storage;
  args_storage.reserve(command.args.size() + 1);
  // argv[0] is the resolved program path, followed by the command's arguments.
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
  // The plan points into args_storage, env_storage and program, which stay alive here until the
  // child has either started or failed.
  const ChildPlan plan{.program = program.c_str(),
                       .argv = argv.data(),
                       .envp = envp.data(),
                       .stdout_fd = out.write_end,
                       .stderr_fd = err.write_end,
                       .working_folder = command.working_folder,
                       .file_mode_mask = command.file_mode_mask ? static_cast<int>(*command.file_mode_mask) : -1,
                       .ends_with_starter = command.ends_with_starter,
                       .passed = command.passed_descriptors.data(),
                       .passed_count = command.passed_descriptors.size(),
                       .parent = getpid(),
                       .report_fd = report.write_end};

  const pid_t pid = fork();
  if (pid == 0) become_child(plan);
  // errno is saved right after the fork, because close below may change it.
  const int fork_error = errno;
  // The parent drops every write end. Without this, reading the report pipe would never see end of
  // file, and the output readers would never see it either.
  for (int* end : {&out.write_end, &err.write_end, &report.write_end}) {
    if (*end >= 0) close(std::exchange(*end, -1));
  }
  // If the fork failed, every pipe is closed and the fork's errno is returned.
  if (pid < 0) {
    close_all();
    return fail(os_error_text(fork_error));
  }
  // The report pipe closes unread when the program has started in the child.
  int child_error = 0;
  ssize_t got = -1;
  do {
    got = read(report.read_end, &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  // A whole errno means the child failed before execve. It has already exited with code 127, so it
  // is reaped here and that errno is returned.
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close_all();
    return fail(os_error_text(child_error));
  }
  // Any other outcome, including end of file, counts as a started program.
  close_pipe(report);
  ChildProcess child;
  child.pid_ = pid;
  // Each read end the parent still holds goes into a PipeReader, which closes it when done.
  if (out.read_end >= 0) child.stdout_.emplace(out.read_end);
  if (err.read_end >= 0) child.stderr_.emplace(err.read_end);
  return child;
}

Result<ProcessOutput> run_process_output(ProcessCommand command, std::optional<std::chrono::milliseconds> time_limit,
                                         const ChildWatch* watch) {
  // Both streams are always captured, whatever the command asked for.
  command.pipe_stdout = true;
  command.pipe_stderr = true;
  auto child = spawn_process(command);
  if (!child) return fail(std::move(child).error());
  // The watch learns the pid as soon as the child is running.
  if (watch != nullptr) watch->started(child->id());
  ProcessOutput output;
  std::array<std::optional<PipeReader>, 2> readers{child->take_stdout(), child->take_stderr()};
  std::array<std::string*, 2> sinks{&output.stdout_bytes, &output.stderr_bytes};
  // Without a time limit there is no deadline, and poll may wait indefinitely.
  const auto deadline = time_limit ? std::optional(std::chrono::steady_clock::now() + *time_limit) : std::nullopt;
  // Both streams are drained together so that a child filling one pipe never blocks.
  std::array<char, 65536> buffer{};
  for (;;) {
    std::array<pollfd, 2> fds{};
    nfds_t count = 0;
    std::array<int, 2> which{};
    // Only streams still open go into the poll set. `which` maps each poll slot back to its
    // stream.
    for (int i = 0; i < 2; ++i) {
      if (!readers[i]) continue;
      fds[count] = pollfd{readers[i]->native_fd(), POLLIN, 0};
      which[count++] = i;
    }
    // The loop ends once both streams have reached end of file or failed.
    if (count == 0) break;
    int wait_ms = -1;
    if (deadline) {
      // Rounding up avoids a zero wait just before the deadline. For example, 1.2 ms left gives a
      // wait of 2 ms.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        output.timed_out = true;
        (void)child->terminate();
        break;
      }
      // Each poll waits at most 60 s, and the deadline is checked again before the next one.
      wait_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
    }
    const int ready = poll(fds.data(), count, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      // Any poll error other than EINTR stops the reading, and whatever was captured so far is
      // kept.
      break;
    }
    for (nfds_t k = 0; k < count && ready > 0; ++k) {
      // A hang-up also sets revents. The read that follows then returns 0 and closes that stream.
      if (fds[k].revents == 0) continue;
      auto& reader = readers[which[k]];
      auto got = reader->read(buffer.data(), buffer.size());
      // A stream that reaches end of file or fails is closed and left out of later polls.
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
  // This reaps the child, and its exit code is returned even after a timeout.
  auto code = child->wait();
  if (!code) return fail(std::move(code).error());
  output.exit_code = *code;
  return output;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(getpid()); }

// Only effective user id 0 counts.
bool running_as_administrator() { return geteuid() == 0; }

}  // namespace tesmar::platform
