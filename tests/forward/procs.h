// The two processes of a port-forward run: the Go Console peer and a
// running `halvanectl port-forward`. Each is ended by its own PID only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace fwdtest {

// The Console peer, with its control port and the REST base URL.
class Console {
public:
  explicit Console(std::vector<std::string> flags = {});
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  int controlPort() const { return control_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(http_); }
  int httpPort() const { return http_; }
  // Everything the peer recorded so far, one event a line.
  std::string events() const;
  // Waits up to `limit` for an event line starting with prefix.
  bool waitEvent(const std::string& prefix, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // How many event lines are exactly line, and waiting for n of them.
  size_t countEvents(const std::string& line) const;
  bool waitEvents(const std::string& line, size_t n, std::chrono::milliseconds limit) const;

private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int control_ = 0, http_ = 0;
  std::string eventPath_;
};

// A port-forward run in the background.
class Forward {
public:
  // env: the full environment; args after "port-forward"; nofile, when
  // set, the descriptor limits the process starts with ("soft:hard").
  Forward(const std::vector<std::string>& env, const std::vector<std::string>& args, const std::string& nofile = "");
  ~Forward();
  Forward(const Forward&) = delete;
  Forward& operator=(const Forward&) = delete;

  // Waits for the "Forwarding" line; false when the process ended or
  // printed nothing in time.
  bool ready(std::chrono::milliseconds limit = std::chrono::seconds(20));
  const std::string& line() const { return line_; }
  // The process, for counting what it holds.
  pid_t pid() const { return pid_; }
  // The bound local port from the "Forwarding" line.
  int port() const;
  // Sends SIGINT (ctrl-c) and waits for the end; the exit status.
  int interrupt();
  // Waits for the process to end by itself; the exit status (-1 on timeout).
  int wait(std::chrono::milliseconds limit);
  // Standard error, complete once the process has ended.
  const std::string& err() const { return err_; }
  // Waits until standard error holds needle at least times times; false
  // when the process ended or the limit passed first.
  bool waitErr(const std::string& needle, size_t times = 1, std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
  void drain(int ms);
  pid_t pid_ = -1;
  int out_ = -1, errFd_ = -1;
  int status_ = -2;
  std::string outText_, line_, err_;
};

// A local port that was free a moment ago.
int freePort(bool udp);

// The descriptor numbers a process holds, in order.
std::vector<int> fdsOf(pid_t pid);

}  // namespace fwdtest
