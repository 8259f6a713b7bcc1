#include "forward/run.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "forward/session_name.h"
#include "mux/dialers.h"
#include "netutil/socket.h"
#include "osnet/socket.h"
#include "netutil/splice.h"
#include "netutil/udp_serve.h"
#include "proto/codec.h"
#include "tasks.h"
#include "tlsutil/config.h"

namespace forward {

namespace {

using namespace std::chrono_literals;
using detail::ErrorQueue;
using detail::TaskGroup;

constexpr auto kDialLimit = 10s;
constexpr auto kGreetingLimit = 10s;
constexpr auto kOpenLimit = 10s;
constexpr auto kDefaultHeartbeat = 15s;
// A Console could announce any interval; three of them must still fit in
// a deadline without overflowing the clock.
constexpr auto kMaxHeartbeat = std::chrono::seconds(24 * 3600);
constexpr auto kUDPIdle = 60s;

// The control stream's writers (heartbeat task, control reader) share one
// codec; Send is not safe for concurrent use.
struct Control {
  mux::StreamPtr stream;
  proto::Codec codec;
  std::mutex sendMu;

  explicit Control(mux::StreamPtr s) : stream(s), codec(std::move(s)) {}

  void send(std::string_view type) {
    std::lock_guard g(sendMu);
    codec.Send(type);
  }
  template <class T>
  void send(std::string_view type, const T& payload) {
    std::lock_guard g(sendMu);
    codec.Send(type, payload);
  }
};

// Local TCP connections still being relayed. Ending the run resets them:
// their streams die with the session, and a local client must see that as
// a failure, not as the end of a complete transfer.
class LiveConns {
public:
  bool add(const std::shared_ptr<netutil::TCPConn>& c) {
    std::lock_guard g(mu_);
    if (closed_) return false;
    conns_.insert(c);
    return true;
  }
  void remove(const std::shared_ptr<netutil::TCPConn>& c) {
    std::lock_guard g(mu_);
    conns_.erase(c);
  }
  void closeAll() {
    std::set<std::shared_ptr<netutil::TCPConn>> all;
    {
      std::lock_guard g(mu_);
      closed_ = true;
      all.swap(conns_);
    }
    for (const auto& c : all) c->Abort();
  }

private:
  std::mutex mu_;
  bool closed_ = false;
  std::set<std::shared_ptr<netutil::TCPConn>> conns_;
};

// Greets the Console and returns the heartbeat interval it asked for.
std::chrono::seconds greet(Control& ctl, const Config& cfg, const std::string& session) {
  ctl.stream->SetDeadline(ctx::Clock::now() + kGreetingLimit);
  proto::Hello hello;
  hello.Token = cfg.Token;
  hello.Daemon = session;
  hello.Kind = "ctl";
  ctl.send(proto::TypeHello, hello);

  proto::Envelope reply;
  try {
    reply = ctl.codec.Recv();
  } catch (const errs::Failure& f) {
    errs::raise(errs::Wrap("hello reply", f.error()));
  }
  if (reply.Type == proto::TypeError) {
    proto::Error refusal;
    // A refusal without a usable payload still refuses.
    errs::capture([&] { reply.Unmarshal(refusal); });
    errs::raisef("console rejected session: {}: {}", refusal.Code, refusal.Message);
  }
  proto::HelloOK ok;
  if (reply.Type != proto::TypeHelloOK || errs::capture([&] { reply.Unmarshal(ok); })) {
    errs::raisef("unexpected reply {} to hello", reply.Type);
  }
  ctl.stream->SetDeadline(std::nullopt);
  if (ok.HeartbeatSeconds <= 0) return kDefaultHeartbeat;
  return std::min(std::chrono::seconds(ok.HeartbeatSeconds), kMaxHeartbeat);
}

void heartbeats(const ctx::Context& c, Control& ctl, std::chrono::seconds every, ErrorQueue& errq) {
  while (c.sleep(every)) {
    if (errs::Error e = errs::capture([&] { ctl.send(proto::TypeHeartbeat, proto::Heartbeat{}); })) {
      errq.put(e);
      return;
    }
  }
}

void readControl(Control& ctl, std::chrono::seconds every, ErrorQueue& errq, const kvlog::Logger& log) {
  for (;;) {
    proto::Envelope m;
    errs::Error e = errs::capture([&] {
      ctl.stream->SetReadDeadline(ctx::Clock::now() + 3 * every);
      m = ctl.codec.Recv();
    });
    if (e) {
      errq.put(errs::Wrap("control stream", e));
      return;
    }
    if (m.Type == proto::TypeHeartbeat) {
      // A broken stream shows at the next read or heartbeat.
      errs::capture([&] { ctl.send(proto::TypeHeartbeatOK); });
    } else if (m.Type != proto::TypeHeartbeatOK && m.Type != proto::TypeSnapshotOK) {
      log.debug("ignoring control message", {{"type", m.Type}});
    }
  }
}

}  // namespace

void Run(const ctx::Context& c, const kvlog::Logger& log, const Config& cfg) { Run(c, log, cfg, std::cout); }

void Run(const ctx::Context& c, const kvlog::Logger& log, const Config& cfg, std::ostream& out) {
  // An address the listener would refuse fails before the session is
  // dialed, with the listener's own error.
  osnet::checkListenAddr(cfg.UDP ? "udp" : "tcp", cfg.Listen);

  tlsutil::Config tls;
  tls.roots = tlsutil::PoolFromPEM(cfg.CAPEM);
  tls.serverName = cfg.ServerName;
  tls.minVersion = tlsutil::Version::TLS13;

  mux::AutoDialer dialer{tls, nullptr, std::chrono::nanoseconds(0)};
  mux::SessionPtr sess = dialer.Dial(ctx::withTimeout(c, kDialLimit), cfg.ControlAddr);

  // Ends when c does or when Run leaves, whichever is first; every task
  // below watches it.
  ctx::Context done = ctx::withCancel(c);
  TaskGroup tasks;
  std::shared_ptr<netutil::TCPListener> listener;
  std::shared_ptr<netutil::UDPSocket> udp;
  LiveConns conns;
  std::unique_ptr<Control> ctl;
  ErrorQueue errq;
  struct Teardown {
    std::function<void()> f;
    ~Teardown() { f(); }
  } teardown{[&] {
    if (listener) listener->Close();
    if (udp) udp->Close();
    done.cancel();
    sess->Close();
    conns.closeAll();
    tasks.wait();
  }};

  // The session watcher: a ctrl-c must also cut short a greeting that the
  // Console never answers.
  tasks.go([&c, &done, sess] {
    done.wait();
    if (c.done()) sess->Close();
  });

  mux::StreamPtr stream;
  try {
    stream = sess->OpenStream(c);
  } catch (const errs::Failure& f) {
    errs::raise(errs::Wrap("open control stream", f.error()));
  }
  ctl = std::make_unique<Control>(stream);
  const std::string session = sessionName(hostName());
  const std::chrono::seconds every = greet(*ctl, cfg, session);

  const std::string target = cfg.Target;
  auto openStream = [sess, target, done]() -> mux::StreamPtr {
    mux::StreamPtr s = sess->OpenStream(ctx::withTimeout(done, kOpenLimit));
    try {
      proto::WriteHeader(*s, proto::TypeOpenStream, proto::OpenStream{"", target});
    } catch (const errs::Failure&) {
      s->Close();
      throw;
    }
    return s;
  };

  std::string bound;
  if (cfg.UDP) {
    udp = netutil::UDPSocket::listen(cfg.Listen);
    bound = udp->localAddr();
    tasks.go([&done, &log, udp = udp, openStream] {
      netutil::UDPServeOpts opts;
      opts.Idle = kUDPIdle;
      netutil::ServeUDP(done, udp, openStream, opts, log);
    });
  } else {
    listener = netutil::TCPListener::listen(cfg.Listen);
    bound = listener->addr();
    tasks.go([&done, &log, &tasks, &conns, l = listener, openStream] {
      for (;;) {
        std::shared_ptr<netutil::TCPConn> conn;
        if (errs::capture([&] { conn = l->accept(done); })) return;
        if (!conns.add(conn)) {
          conn->Close();
          return;
        }
        tasks.go([&done, &log, &conns, conn, openStream] {
          mux::StreamPtr s;
          if (errs::Error e = errs::capture([&] { s = openStream(); })) {
            log.warn("open stream failed", {{"err", e}});
            conn->Close();
          } else if (netutil::SpliceEnd end = netutil::Splice(conn, s)) {
            // The local side has been reset either way. A failure on the
            // tunnel's side is news; the local client's own is not.
            if (end.atA) {
              log.debug("relay ended by the local side", {{"local", conn->RemoteAddr()}, {"err", end.err}});
            } else if (!done.done()) {
              log.warn("relay failed", {{"local", conn->RemoteAddr()}, {"err", end.err}});
            }
          }
          conns.remove(conn);
        });
      }
    });
  }

  out << fmt::format("Forwarding {}/{} -> {} (session {}, ctrl-c to stop)\n", bound, cfg.UDP ? "udp" : "tcp",
                     cfg.Target, session)
      << std::flush;

  Control& control = *ctl;
  tasks.go([&done, &control, every, &errq] { heartbeats(done, control, every, errq); });
  tasks.go([&control, every, &errq, &log] { readControl(control, every, errq, log); });

  if (auto e = errq.wait(c)) errs::raise(*e);
}

}  // namespace forward
