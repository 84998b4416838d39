#include "realweb/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace sitegauge::realweb {

bool AcceptsConnections(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return ok;
}

ServerProcess::ServerProcess(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env, const std::string& logPath) {
  // Everything the child needs is made before the fork: after it, in a
  // process with threads, only async-signal-safe calls are allowed.
  std::vector<std::string> argvStore(argv), envStore(env);
  std::vector<char*> args, envp;
  for (auto& a : argvStore) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0 || args.size() < 2) {
    if (log >= 0) close(log);
    return;
  }
  const pid_t parent = getpid();

  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);
    // If the test dies without stopping the server, the server goes too.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(126);
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    dup2(log, 1);
    dup2(log, 2);
    execve(args[0], args.data(), envp.data());
    constexpr std::string_view kExecFailed = "exec failed\n";
    [[maybe_unused]] const ssize_t n = write(2, kExecFailed.data(), kExecFailed.size());
    _exit(127);
  }
  close(log);
  if (pid_ < 0) return;
  // Also here, so that a Stop right after the fork reaches the group.
  setpgid(pid_, pid_);
  pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
}

ServerProcess::~ServerProcess() {
  Stop();
  if (pidFd_ >= 0) close(pidFd_);
}

bool ServerProcess::ended(std::chrono::milliseconds limit) {
  if (pid_ <= 0 || reaped_) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // WNOWAIT leaves the process a zombie: its id, and so its process group's,
    // stays taken until Stop has signalled the group for the last time.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return true;
    }
    if (info.si_pid == pid_) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (pidFd_ >= 0) {
      pollfd p{pidFd_, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left.count()));
    } else {
      // No pidfd (an old kernel): look again shortly.
      poll(nullptr, 0, static_cast<int>(std::min<long>(left.count(), 10)));
    }
  }
}

bool ServerProcess::Running() { return !ended(std::chrono::milliseconds(0)); }

bool ServerProcess::WaitUntilListening(int port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (Running()) {
    if (AcceptsConnections(port)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The server tells nobody when it listens; look again shortly, or at once
    // when it ends.
    if (ended(std::chrono::milliseconds(20))) return false;
  }
  return false;
}

void ServerProcess::Quit() {
  if (pid_ > 0 && !reaped_) kill(pid_, SIGQUIT);
}

void ServerProcess::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0 || reaped_) return;
  kill(-pid_, SIGTERM);
  if (!ended(grace)) {
    kill(-pid_, SIGKILL);
    [[maybe_unused]] const bool gone = ended(std::chrono::seconds(10));
  }
  // Workers that outlived their master, while the group's id is still held.
  kill(-pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

std::string FindProgram(const std::string& name) {
  std::string dirs = "/usr/sbin:/usr/bin:/sbin:/bin";
  if (const char* path = std::getenv("PATH"); path != nullptr)
    dirs = std::string(path) + ":" + dirs;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace sitegauge::realweb
