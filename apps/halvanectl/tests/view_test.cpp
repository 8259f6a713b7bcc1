// `view` as a user sees it: the built executable on a pseudo-terminal of
// its own (its controlling terminal, so ctrl-c typed on it is a real
// interrupt), against the emulator or a scripted Console. Every wait is
// for something the terminal shows or for the process to end, under a
// generous deadline.
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "devconsole/server.h"
#include "jsonio/record.h"
#include "testkit/runner.h"
#include "testkit/server.h"
#include "view/live.h"
#include "view/render.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Steady = std::chrono::steady_clock;

const auto kDeadline = std::chrono::seconds(60);

size_t count(const std::string& s, std::string_view what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

// The executable running on the slave side of a fresh pseudo-terminal,
// which is its controlling terminal and its three standard streams.
class OnTerminal {
public:
  OnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return;
    }
    std::string slave = ::ptsname(master_);
    std::vector<std::string> argv{HALVANECTL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    for (auto& e : envCopy) ev.push_back(e.data());
    ev.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      int fd = ::open(slave.c_str(), O_RDWR);  // the first terminal a session opens is its own
      if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) ::_exit(126);
      termios t;
      ::tcgetattr(fd, &t);
      t.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // bytes come back as written
      t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      ::tcsetattr(fd, TCSANOW, &t);
      ::dup2(fd, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      if (fd > 2) ::close(fd);
      ::execve(av[0], av.data(), ev.data());
      ::_exit(127);
    }
  }
  ~OnTerminal() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  // Reads what the terminal shows until pred holds for it; false when the
  // program ended or the deadline passed first.
  bool until(const std::function<bool(const std::string&)>& pred) {
    auto end = Steady::now() + kDeadline;
    while (!pred(shown_)) {
      if (Steady::now() > end || !readSome(200)) return pred(shown_);
    }
    return true;
  }
  bool shows(std::string_view s) {
    return until([&](const std::string& all) { return all.find(s) != std::string::npos; });
  }

  void type(std::string_view s) { ASSERT_EQ(::write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  void signal(int sig) { ::kill(pid_, sig); }

  // Reads to the end of the output and returns the exit status (-1 for a
  // signal, -2 when it did not end in time).
  int wait() {
    auto end = Steady::now() + kDeadline;
    while (Steady::now() < end && readSome(200)) {
    }
    for (;;) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      if (Steady::now() > end) return -2;
      readSome(50);
    }
  }

  const std::string& shown() const { return shown_; }

private:
  // One read of whatever arrived within ms; false at the end of the
  // output (every slave descriptor closed: the read fails with EIO).
  bool readSome(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, ms) == 0) return true;
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      shown_.append(buf, static_cast<size_t>(n));
      return true;
    }
    return n < 0 && errno == EINTR;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool status_ = false;
  std::string shown_;
};

class ViewTest : public ::testing::Test {
protected:
  std::vector<std::string> env(const std::string& url, const std::string& token = "hvt_view") {
    std::vector<std::string> e = box_.baseEnv();
    e.push_back("HALVANE_CONSOLE=" + url);
    e.push_back("HALVANE_TOKEN=" + token);
    e.push_back("TZ=UTC");
    e.push_back("TERM=xterm");
    return e;
  }
  testkit::Sandbox box_;
};

// Nothing in it changes with the clock: no host is online.
const char* kTopology = R"({"version":"1.4.1","domain":"halvane.test","generated_at":"2026-12-15T10:00:00Z",
  "daemons":[{"name":"alice/lap","remote_addr":"","connected_at":"","last_seen":"","apps":[
    {"name":"web","protocol":"http","local_host":"127.0.0.1","local_port":8080,"public_host":"web-alice.halvane.test"}],
    "proxy_ports":[{"listen":"127.0.0.1:9000","target":"alice/db/pg"},{"listen":"0.0.0.0:8080","target":"alice/db/api"}]}],
  "routes":[{"host":"web-alice.halvane.test","daemon":"alice/lap","app":"web"}]})";

// The body of the first whole frame: between the clear and the footer.
std::string firstBody(const std::string& shown) {
  size_t start = shown.find(view::kClearScreen);
  if (start == std::string::npos) return "";
  start += view::kClearScreen.size();
  size_t end = shown.find(view::kFooter, start);
  return end == std::string::npos ? "" : shown.substr(start, end - start);
}

TEST_F(ViewTest, CtrlCAndSigtermGiveTheScreenBack) {
  devconsole::Options opts;
  opts.token = "hvt_view";
  devconsole::Server console(opts);
  console.start();
  for (bool byKey : {true, false}) {
    SCOPED_TRACE(byKey ? "ctrl-c" : "SIGTERM");
    OnTerminal t({"view", "-interval", "500ms"}, env(console.baseURL()));
    // Redrawn on its period: wait for a third frame.
    ASSERT_TRUE(t.until([](const std::string& s) { return count(s, view::kFooter) >= 3; })) << t.shown();
    if (byKey) {
      t.type("\x03");
    } else {
      t.signal(SIGTERM);
    }
    EXPECT_EQ(t.wait(), 0) << t.shown();
    const std::string& s = t.shown();
    EXPECT_EQ(s.rfind(view::kEnterScreen, 0), 0u) << s.substr(0, 40);
    ASSERT_GE(s.size(), view::kLeaveScreen.size());
    EXPECT_EQ(s.substr(s.size() - view::kLeaveScreen.size()), view::kLeaveScreen);
    EXPECT_EQ(count(s, view::kEnterScreen), 1u);
    EXPECT_EQ(count(s, view::kLeaveScreen), 1u);
    EXPECT_THAT(firstBody(s), HasSubstr("\x1b[1mHalvane Console\x1b[0m  version "));
    EXPECT_THAT(s, Not(HasSubstr("halvanectl: ")));
  }
}

TEST_F(ViewTest, AFailedFetchIsShownInPlaceUntilOneSucceeds) {
  testkit::Server console;
  console.script("GET", "/api/v1/topology",
                 {testkit::envelope(401, "unauthorized", "token revoked"), testkit::json(200, kTopology)});
  OnTerminal t({"view", "-no-color", "-interval", "20ms"}, env(console.url()));
  ASSERT_TRUE(t.shows("public routes")) << t.shown();
  t.type("\x03");
  EXPECT_EQ(t.wait(), 0) << t.shown();
  std::string first = firstBody(t.shown());
  EXPECT_THAT(first, HasSubstr("error: "));
  EXPECT_THAT(first, HasSubstr("token revoked"));
  EXPECT_EQ(first.find("Halvane Console"), std::string::npos);
  EXPECT_EQ(t.shown().substr(t.shown().size() - view::kLeaveScreen.size()), view::kLeaveScreen);
}

TEST_F(ViewTest, OnceIsOneLiveBodyWithoutScreenControl) {
  testkit::Server console;
  console.on("GET", "/api/v1/topology", testkit::json(200, kTopology));
  OnTerminal once({"view", "-once"}, env(console.url()));
  ASSERT_EQ(once.wait(), 0) << once.shown();
  EXPECT_THAT(once.shown(), Not(HasSubstr("\x1b[?")));
  EXPECT_THAT(once.shown(), Not(HasSubstr("\x1b[H")));
  EXPECT_THAT(once.shown(), HasSubstr("\x1b[31m○\x1b[0m \x1b[1malice/lap\x1b[0m  \x1b[2moffline\x1b[0m\n"));

  OnTerminal live({"view"}, env(console.url()));
  ASSERT_TRUE(live.shows(view::kFooter)) << live.shown();
  live.signal(SIGINT);
  EXPECT_EQ(live.wait(), 0);
  EXPECT_EQ(firstBody(live.shown()), once.shown());

  // The same document drawn here: what the command fetched is what it drew.
  apiclient::Topology topo;
  jsonio::decode(kTopology, topo);
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(once.shown(), view::Render(true, topo, std::chrono::system_clock::now()));
}

TEST_F(ViewTest, RefusalsBeforeTheScreenLeaveTheTerminalAlone) {
  testkit::Server console;
  console.on("GET", "/api/v1/topology", testkit::envelope(500, "internal", "boom"));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"view", "-interval", "0"}, "halvanectl: -interval must be positive"},
      {{"view", "-interval=-2s", "-once"}, "halvanectl: -interval must be positive"},
      {{"view", "-interval", "soon"}, "invalid value \"soon\" for flag -interval"},
      {{"view", "-once"}, "/api/v1/topology: 500 internal: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    OnTerminal t(c.args, env(console.url()));
    EXPECT_EQ(t.wait(), 1) << t.shown();
    EXPECT_THAT(t.shown(), HasSubstr(c.message));
    EXPECT_THAT(t.shown(), Not(HasSubstr("\x1b[?")));
  }
  // Only the -once fetch reached the Console (with its retries).
  for (const auto& r : console.requests()) EXPECT_EQ(r.path, "/api/v1/topology");
}

}  // namespace
