#include "forward/run.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "forward/session_name.h"
#include "mux/dialers.h"
#include "netutil/socket.h"
#include "osnet/socket.h"
#include "netutil/tcp_serve.h"
#include "netutil/udp_serve.h"
#include "proto/codec.h"
#include "backoff.h"
#include "tasks.h"
#include "tlsutil/config.h"

namespace forward {

namespace {

using namespace std::chrono_literals;
using detail::Backoff;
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
// With reconnection: how long a new local connection waits for a session.
constexpr auto kSessionWait = 10s;

// Refusals by the Console: dialing again will not change its answer.
const errs::Error kRefused = errs::Error::sentinel("console refused the session");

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
    errs::raise(errs::Error::wrap(fmt::format("console rejected session: {}: {}", refusal.Code, refusal.Message),
                                  kRefused));
  }
  proto::HelloOK ok;
  if (reply.Type != proto::TypeHelloOK || errs::capture([&] { reply.Unmarshal(ok); })) {
    errs::raise(errs::Error::wrap(fmt::format("unexpected reply {} to hello", reply.Type), kRefused));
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

// One session with the Console: dialed, greeted and kept alive by its own
// tasks. Destroying it ends the session and waits for them.
struct Link {
  mux::SessionPtr sess;
  ctx::Context done;  // ends with the link, or with the run
  std::unique_ptr<Control> ctl;
  std::string name;
  std::chrono::seconds every{0};
  ErrorQueue errq;
  TaskGroup tasks;

  ~Link() {
    done.cancel();
    if (sess) sess->Close();
    tasks.wait();
  }

  void keepAlive(const kvlog::Logger& log) {
    Control& control = *ctl;
    tasks.go([this, &control] { heartbeats(done, control, every, errq); });
    tasks.go([this, &control, &log] { readControl(control, every, errq, log); });
  }
};

std::unique_ptr<Link> connect(const ctx::Context& c, const Config& cfg, const tlsutil::Config& tls) {
  auto link = std::make_unique<Link>();
  link->done = ctx::withCancel(c);
  mux::AutoDialer dialer{tls, nullptr, std::chrono::nanoseconds(0)};
  link->sess = dialer.Dial(ctx::withTimeout(c, kDialLimit), cfg.ControlAddr);
  // The session watcher: a ctrl-c must also cut short a greeting that the
  // Console never answers.
  link->tasks.go([&c, done = link->done, sess = link->sess] {
    done.wait();
    if (c.done()) sess->Close();
  });
  mux::StreamPtr stream;
  try {
    stream = link->sess->OpenStream(c);
  } catch (const errs::Failure& f) {
    errs::raise(errs::Wrap("open control stream", f.error()));
  }
  link->ctl = std::make_unique<Control>(stream);
  link->name = sessionName(hostName());
  link->every = greet(*link->ctl, cfg, link->name);
  return link;
}

// The session that new streams open on; with reconnection there may be
// none for a while.
class Current {
public:
  void set(mux::SessionPtr s) {
    std::lock_guard g(mu_);
    sess_ = std::move(s);
    cv_.notify_all();
  }
  // The session, or the next one if it comes within wait (or c ends).
  mux::SessionPtr get(const ctx::Context& c, ctx::Clock::duration wait) {
    auto reg = c.onDone([this] {
      std::lock_guard g(mu_);
      cv_.notify_all();
    });
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, wait, [&] { return sess_ || c.done(); });
    return sess_;
  }

private:
  std::mutex mu_;
  std::condition_variable cv_;
  mux::SessionPtr sess_;
};

// "2s", "1.4s": a wait as a person reads it.
std::string humanWait(std::chrono::milliseconds d) {
  long tenths = static_cast<long>((d.count() + 50) / 100);
  if (tenths % 10 == 0) return fmt::format("{}s", tenths / 10);
  return fmt::format("{}.{}s", tenths / 10, tenths % 10);
}

// Whether dialing again can cure err: not a refusal by the Console, not a
// certificate that does not verify.
bool retryable(const errs::Error& err) { return !errs::is(err, kRefused) && !errs::is(err, tlsutil::ErrUnverified); }

}  // namespace

void Run(const ctx::Context& c, const kvlog::Logger& log, const Config& cfg) { Run(c, log, cfg, std::cout); }

void Run(const ctx::Context& c, const kvlog::Logger& log, const Config& cfg, std::ostream& out) {
  // An address the listener would refuse fails before the session is
  // dialed, with the listener's own error.
  osnet::checkListenAddr(cfg.UDP ? "udp" : "tcp", cfg.Listen);
  std::ostream& notices = cfg.Notices ? *cfg.Notices : std::cerr;

  tlsutil::Config tls;
  tls.roots = tlsutil::PoolFromPEM(cfg.CAPEM);
  tls.serverName = cfg.ServerName;
  tls.minVersion = tlsutil::Version::TLS13;

  // The first session's failures end the run whatever the options.
  std::unique_ptr<Link> link = connect(c, cfg, tls);

  // Ends when c does or when Run leaves, whichever is first; the local
  // side's tasks watch it.
  ctx::Context done = ctx::withCancel(c);
  TaskGroup tasks;
  std::shared_ptr<netutil::TCPListener> listener;
  std::shared_ptr<netutil::UDPSocket> udp;
  Current current;
  std::atomic<uint64_t> dropped{0};
  struct Teardown {
    std::function<void()> f;
    ~Teardown() { f(); }
  } teardown{[&] {
    if (listener) listener->Close();
    if (udp) udp->Close();
    done.cancel();
    current.set(nullptr);
    link.reset();
    tasks.wait();
  }};
  current.set(link->sess);

  // Without reconnection a stream opens on the one session or not at all;
  // with it a new connection waits a while for the next session. The
  // services bound each open from the moment its connection or datagram
  // came, so opens waiting for their turn lose no time of their own.
  const auto patience = cfg.Reconnect ? kSessionWait : ctx::Clock::duration::zero();
  const std::string target = cfg.Target;
  const bool udpMode = cfg.UDP;
  auto openStream = [&current, &dropped, target, patience, udpMode](const ctx::Context& oc) -> mux::StreamPtr {
    mux::SessionPtr sess = current.get(oc, udpMode ? ctx::Clock::duration::zero() : patience);
    if (!sess) {
      if (udpMode) dropped++;
      errs::raise(errs::Error::wrap("no session with the Console (reconnecting)", netutil::ErrNoStream));
    }
    mux::StreamPtr s = sess->OpenStream(oc);
    try {
      // A stream without send credit must not hold its opener past the limit.
      s->SetWriteDeadline(oc.deadline());
      proto::WriteHeader(*s, proto::TypeOpenStream, proto::OpenStream{"", target});
      s->SetWriteDeadline(std::nullopt);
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
      opts.openLimit = kOpenLimit;
      netutil::ServeUDP(done, udp, openStream, opts, log);
    });
  } else {
    listener = netutil::TCPListener::listen(cfg.Listen);
    bound = listener->addr();
    tasks.go([&c, &done, &log, l = listener, openStream, reset = cfg.Reconnect, patience] {
      netutil::TCPServeOpts opts;
      opts.openLimit = patience + kOpenLimit;
      opts.openFailed = [&log](const errs::Error& e) { log.warn("open stream failed", {{"err", e}}); };
      opts.resetOnOpenFailure = reset;
      opts.acceptFailed = [&log](const errs::Error& e) {
        log.warn("accept failed; new connections wait", {{"err", e}});
      };
      // The local side has been reset either way. A failure on the
      // tunnel's side is news; the local client's own is not.
      opts.relayFailed = [&c, &log](const std::string& local, const netutil::SpliceEnd& end) {
        // A ctrl-c closes the session first: its relays failing then is
        // the ending, not news.
        if (c.done()) return;
        if (end.atA) {
          log.debug("relay ended by the local side", {{"local", local}, {"err", end.err}});
        } else {
          log.warn("relay failed", {{"local", local}, {"err", end.err}});
        }
      };
      netutil::ServeTCP(done, l, openStream, opts);
    });
  }

  out << fmt::format("Forwarding {}/{} -> {} (session {}, ctrl-c to stop)\n", bound, cfg.UDP ? "udp" : "tcp",
                     cfg.Target, link->name)
      << std::flush;
  link->keepAlive(log);

  Backoff backoff;
  backoff.up();
  for (;;) {
    std::optional<errs::Error> lost = link->errq.wait(c);
    if (!lost) return;
    if (!cfg.Reconnect || !retryable(*lost)) errs::raise(*lost);
    // Connections riding on the lost session are reset as its streams die.
    current.set(nullptr);
    link.reset();
    errs::Error why = *lost;
    for (;;) {
      auto wait = backoff.next();
      notices << "session lost: " << why.message() << "; reconnecting in " << humanWait(wait) << "\n" << std::flush;
      if (!c.sleep(wait)) return;
      try {
        link = connect(c, cfg, tls);
        break;
      } catch (const errs::Failure& f) {
        if (c.done()) return;
        if (!retryable(f.error())) errs::raise(f.error());
        why = f.error();
      }
    }
    backoff.up();
    current.set(link->sess);
    link->keepAlive(log);
    notices << "reconnected (session " << link->name << ")\n" << std::flush;
    if (uint64_t n = dropped.exchange(0)) log.info("udp: datagrams dropped while no session was up", {{"count", n}});
  }
}

}  // namespace forward
