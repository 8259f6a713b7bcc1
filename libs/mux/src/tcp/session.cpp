#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "mux/dialers.h"
#include "osnet/socket.h"
#include "tcp.h"
#include "yamux/session.h"

namespace mux {

namespace {

using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 10s;

// The settings the Console's yamux server is built to match.
yamux::Config tunnelYamux() {
  yamux::Config c;
  c.acceptBacklog = 256;
  c.enableKeepAlive = true;
  c.keepAliveInterval = 15s;
  c.connectionWriteTimeout = 10s;
  c.maxStreamWindow = 256 * 1024;
  c.streamOpenTimeout = 75s;
  c.streamCloseTimeout = 5min;
  return c;
}

class TCPSession final : public Session {
public:
  TCPSession(std::shared_ptr<yamux::Session> ys, std::string remote, std::vector<std::string> certs)
      : ys_(std::move(ys)), remote_(std::move(remote)), certs_(std::move(certs)) {}

  ~TCPSession() override {
    ys_->close();  // wakes any open still in progress
    std::lock_guard<std::mutex> g(openersMu_);
    for (auto& o : openers_) o.thread.join();
  }

  StreamPtr AcceptStream(const ctx::Context& c) override { return ys_->accept(c); }

  void Close() override { ys_->close(); }

  // The multiplexer's open takes no context, so it runs on a helper thread
  // that leaves its result in a one-slot box; the caller takes whichever
  // comes first, the result or the end of its context.
  StreamPtr OpenStream(const ctx::Context& c) override {
    c.check();
    reapOpeners();
    auto box = std::make_shared<OpenBox>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    {
      std::lock_guard<std::mutex> g(openersMu_);
      openers_.push_back({std::thread([ys = ys_, box, finished] {
                            runOpen(*ys, *box);
                            *finished = true;
                          }),
                          finished});
    }

    auto reg = c.onDone([box] {
      std::lock_guard<std::mutex> g(box->mu);
      box->cv.notify_all();
    });
    std::unique_lock<std::mutex> lk(box->mu);
    box->cv.wait(lk, [&] { return box->ready || c.done(); });
    if (!box->ready) {
      // Whatever the helper opens now is closed by it, never handed out.
      box->abandoned = true;
      errs::raise(c.err());
    }
    if (box->err) errs::raise(box->err);
    return box->stream;
  }

  std::vector<std::string> PeerCertificates() const override { return certs_; }
  std::string RemoteAddr() const override { return remote_; }
  const ctx::Context& done() const override { return ys_->done(); }

private:
  struct OpenBox {
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;
    bool abandoned = false;
    std::shared_ptr<yamux::Stream> stream;
    errs::Error err;
  };

  struct Opener {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  static void runOpen(yamux::Session& ys, OpenBox& box) {
    std::shared_ptr<yamux::Stream> st;
    errs::Error err;
    try {
      st = ys.open();
    } catch (const errs::Failure& f) {
      err = f.error();
    }
    {
      std::lock_guard<std::mutex> g(box.mu);
      if (!box.abandoned) {
        box.stream = st;
        box.err = err;
        box.ready = true;
        box.cv.notify_all();
        return;
      }
    }
    if (st) st->Close();
  }

  void reapOpeners() {
    std::lock_guard<std::mutex> g(openersMu_);
    for (auto it = openers_.begin(); it != openers_.end();) {
      if (*it->finished) {
        it->thread.join();
        it = openers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::shared_ptr<yamux::Session> ys_;
  const std::string remote_;
  const std::vector<std::string> certs_;
  std::mutex openersMu_;
  std::list<Opener> openers_;
};

}  // namespace

SessionPtr TCPDialer::Dial(const ctx::Context& c, const std::string& addr) const {
  if (!TLS) errs::raise("mux: TCPDialer requires a TLS config");

  int fd;
  try {
    fd = osnet::dialTCP(c, addr, kConnectTimeout);
  } catch (const errs::Failure& f) {
    errs::raise(errs::Wrap(fmt::format("mux: dial {}", addr), f.error()));
  }

  // The caller's TLS settings go in as they are: no ALPN is added here.
  std::unique_ptr<tcp::TLSConn> conn;
  try {
    conn = tcp::handshake(c, fd, *TLS);
  } catch (const errs::Failure& f) {
    errs::raise(errs::Wrap(fmt::format("mux: tls handshake with {}", addr), f.error()));
  }

  std::vector<std::string> certs = conn->peerCertificates();
  std::string remote = conn->remoteAddr();
  std::shared_ptr<yamux::Session> ys;
  try {
    ys = yamux::client(std::move(conn), tunnelYamux());
  } catch (const errs::Failure& f) {
    errs::raise(errs::Wrap("mux: yamux client", f.error()));
  }
  return std::make_shared<TCPSession>(std::move(ys), std::move(remote), std::move(certs));
}

}  // namespace mux
