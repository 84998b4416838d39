// Real web servers run by tests: a child process in a process group of its
// own, started from a configuration file and stopped (with everything it
// forked) by its owner, with every wait bounded. Not thread-safe; fork from
// the thread that will also stop it, since the child is told to end when that
// thread does.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace sitegauge::realweb {

class ServerProcess {
 public:
  // Starts `argv` (argv[0] a path) with an environment of only `env`, its
  // standard output and error appended to `logPath`.
  ServerProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const std::string& logPath);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Waits until something accepts TCP connections on 127.0.0.1:port. False
  // when the process ends first or `limit` passes.
  [[nodiscard]] bool WaitUntilListening(int port, std::chrono::milliseconds limit);
  // False once the process has ended.
  [[nodiscard]] bool Running();
  // Asks the server alone to finish what it serves and end (SIGQUIT, a
  // graceful stop for nginx), without waiting; Stop still reaps it.
  void Quit();
  // Asks the whole process group to end (SIGTERM), and kills what is left
  // after `grace`. Safe to call more than once.
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

 private:
  // True when the process has ended, or ends within `limit`; it is reaped
  // only by Stop.
  bool ended(std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  int pidFd_ = -1;  // readable once the process has ended
  bool reaped_ = false;
};

// Whether something accepts TCP connections on 127.0.0.1:port just now.
[[nodiscard]] bool AcceptsConnections(int port);

// A loopback TCP port that was free a moment ago (the OS picked it).
[[nodiscard]] int FreeLoopbackPort();

// The full path of a program found in PATH or the usual system directories;
// empty when there is none.
[[nodiscard]] std::string FindProgram(const std::string& name);

}  // namespace sitegauge::realweb
