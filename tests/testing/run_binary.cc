#include "testing/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace sitegauge::testing {

namespace {

// VmHWM of a running process: the peak RSS of the program it now runs. Unlike
// the rusage of a reaped child it leaves out the memory of the forked copy of
// this process before exec.
long highWaterKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

}  // namespace

std::string BinaryPath() { return SITEGAUGE_BINARY; }

RunOutcome RunBinary(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                     const std::string& programName, const std::vector<std::string>& env,
                     StdoutTo stdoutTo) {
  return RunProgram({.Path = BinaryPath(),
                     .Args = args,
                     .Argv0 = programName,
                     .Env = env,
                     .Stdin = "",
                     .Limit = limit,
                     .Stdout = stdoutTo});
}

RunOutcome RunProgram(const std::string& path, const std::vector<std::string>& args,
                      std::chrono::milliseconds limit, const std::string& programName,
                      const std::vector<std::string>& env) {
  return RunProgram(
      {.Path = path, .Args = args, .Argv0 = programName, .Env = env, .Stdin = "", .Limit = limit});
}

RunOutcome RunProgram(const Program& program) {
  RunOutcome outcome;
  int outPipe[2], errPipe[2], in[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return outcome;
  // Standard input is a socket, so that a child that stops reading cannot
  // end this process with SIGPIPE: send() can refuse the signal.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return outcome;
  if (program.Stdout == StdoutTo::kClosedPipe) {
    // No reader from the start: every write fails with EPIPE.
    close(outPipe[0]);
    outPipe[0] = -1;
  }

  std::vector<std::string> argvStore{program.Argv0.value_or(program.Path)};
  argvStore.insert(argvStore.end(), program.Args.begin(), program.Args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore(program.Env);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string& path = program.Path;

  const pid_t pid = fork();
  if (pid == 0) {
    if (program.Stdout == StdoutTo::kFullDisk) {
      // Every write fails with ENOSPC.
      const int full = open("/dev/full", O_WRONLY);
      if (full < 0) _exit(126);
      dup2(full, 1);
    } else {
      dup2(outPipe[1], 1);
    }
    dup2(errPipe[1], 2);
    dup2(in[1], 0);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  close(in[1]);
  std::string_view toSend = program.Stdin;
  int inFd = in[0];
  fcntl(inFd, F_SETFL, fcntl(inFd, F_GETFL) | O_NONBLOCK);
  if (toSend.empty()) {
    shutdown(inFd, SHUT_WR);
    close(inFd);
    inFd = -1;
  }

  if (program.Stdout == StdoutTo::kFullDisk) {
    close(outPipe[0]);
    outPipe[0] = -1;
  }

  const auto deadline = std::chrono::steady_clock::now() + program.Limit;
  pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
  std::string* sinks[2] = {&outcome.Stdout, &outcome.Stderr};
  int openCount = outPipe[0] >= 0 ? 2 : 1;
  char buffer[65536];
  while (openCount > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      outcome.TimedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    // Short waits, so that the child's own high-water mark can be sampled.
    fds[2].fd = inFd;
    const int ready = poll(fds, 3, static_cast<int>(std::min<long>(left.count(), 20)));
    outcome.PeakRssKb = std::max(outcome.PeakRssKb, highWaterKb(pid));
    if (ready < 0 && errno == EINTR) continue;
    if (inFd >= 0 && fds[2].revents != 0) {
      const ssize_t n = send(inFd, toSend.data(), toSend.size(), MSG_NOSIGNAL);
      if (n > 0) toSend.remove_prefix(static_cast<std::size_t>(n));
      if (toSend.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        shutdown(inFd, SHUT_WR);
        close(inFd);
        inFd = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --openCount;
      }
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd >= 0) close(fds[i].fd);
  }
  if (inFd >= 0) close(inFd);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  // A run too short to be sampled falls back on the rusage figure.
  if (outcome.PeakRssKb == 0) outcome.PeakRssKb = usage.ru_maxrss;
  if (!outcome.TimedOut && WIFEXITED(status)) outcome.ExitStatus = WEXITSTATUS(status);
  return outcome;
}

}  // namespace sitegauge::testing
