// The process runner on POSIX systems. The program itself runs no other
// program on Linux: this exists so that the Windows backend's network shell
// runs in the tests here, against stand-ins of netsh.

#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace kestrelvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

bool make_pipe(Pipe& pipe, int& error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error = errno;
    return false;
  }
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  return true;
}

ProcessRun failed_to_start(int error) {
  ProcessRun run;
  run.status = ProcessRun::Status::FailedToStart;
  run.error = std::strerror(error);
  return run;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1'000'000 ? 1'000'000 : static_cast<int>(left);
}

// A descriptor that becomes readable when the child ends, where the kernel
// offers one; without it the wait falls back to short sleeps.
Fd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return Fd(static_cast<int>(fd));
  }
#endif
  (void)pid;
  return Fd();
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Kills the child's whole process group (it was started as the leader of its
// own) and reaps the child.
void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

ProcessRun run_process(const std::filesystem::path& program, const std::vector<std::string>& args, ChildOutput output,
                       std::chrono::milliseconds time_limit) {
  const Clock::time_point deadline = Clock::now() + time_limit;
  const bool capture = output == ChildOutput::Capture;
  // A relative path would be resolved against the current directory.
  if (!program.is_absolute()) return failed_to_start(ENOENT);

  Pipe out;
  Pipe err;
  Fd null_in;
  int error = 0;
  if (capture) {
    if (!make_pipe(out, error) || !make_pipe(err, error)) return failed_to_start(error);
    null_in.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null_in.open()) return failed_to_start(errno);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, null_in.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
  }
  // The child gets its three standard handles and nothing else: descriptors
  // this program holds without close-on-exec (controller connections, the
  // display connection, whatever a library opened) stay here.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // Its own process group, so that a run cut off by the time limit takes what
  // it started along; default signal handling and an empty signal mask, so
  // that nothing this program set up leaks into the child.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &empty_mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string path = program.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawn_error = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawn_error != 0) return failed_to_start(spawn_error);

  // Only the child holds the write ends now, so end of file means it (and
  // everything it started) has let go of them.
  out.write.reset();
  err.write.reset();
  null_in.reset();

  ProcessRun run;
  Fd pidfd = open_pidfd(pid);
  bool exited = false;
  int status = 0;
  std::array<char, 16 * 1024> buffer{};

  while (true) {
    if (!exited) {
      pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) exited = true;
    }
    if (exited && !out.read.open() && !err.read.open()) break;

    const int wait_ms = remaining_ms(deadline);
    if (wait_ms == 0) {
      if (!exited) kill_and_reap(pid);
      else ::kill(-pid, SIGKILL);  // something it started still holds a pipe
      run.status = ProcessRun::Status::TimedOut;
      run.output.clear();  // a cut-off run's partial output is not used
      return run;
    }

    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    Fd* sources[3] = {nullptr, nullptr, nullptr};
    for (Fd* fd : {&out.read, &err.read}) {
      if (!fd->open()) continue;
      fds[count] = pollfd{fd->get(), POLLIN, 0};
      sources[count++] = fd;
    }
    const bool watch_pid = !exited && pidfd.open();
    if (watch_pid) fds[count++] = pollfd{pidfd.get(), POLLIN, 0};
    // Without a pid descriptor, look again for the child's end now and then.
    const int timeout = (!exited && !watch_pid) ? std::min(wait_ms, 10) : wait_ms;

    if (count == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
      continue;
    }
    const int ready = ::poll(fds.data(), count, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      kill_and_reap(pid);
      return failed_to_start(errno);
    }
    for (nfds_t i = 0; i < count; ++i) {
      Fd* source = sources[i];
      if (!source || fds[i].revents == 0) continue;
      const ssize_t n = ::read(source->get(), buffer.data(), buffer.size());
      if (n > 0) {
        if (source == &out.read && capture) run.output.append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        source->reset();
      }
    }
  }

  run.status = ProcessRun::Status::Exited;
  run.exit_code = exit_code_of(status);
  return run;
}

}  // namespace kestrelvane::platform
