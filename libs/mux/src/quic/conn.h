// The QUIC carrier's engine room: the endpoint (one UDP socket and the event
// loop thread that reads it, fires timers and sends), the client connections
// it carries and the per-stream buffers.
//
// Locking: every endpoint has one mutex. Every call into ngtcp2 or GnuTLS
// for a connection, and every touch of connection or stream state, happens
// under it. The loop thread does all socket I/O and timer work; application
// threads only change buffers and flow-control credit and wake the loop.
// Contexts are never cancelled with the mutex held (their callbacks may call
// back in), so cancellations are queued and run after unlocking.
#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "addr.h"
#include "ctx/context.h"
#include "errs/error.h"
#include "mux/stream.h"
#include "tlsutil/config.h"

namespace tlsutil {
class ClientSession;
}

namespace mux::quic {

// Sizes that bound memory: bytes handed to ngtcp2 live in chunks until
// acknowledged, small ones first (a stream that carries a few datagrams
// keeps a few hundred bytes, not a bulk stream's kChunkSize); a writer
// waits once its stream holds kSendBufferLimit
// unacknowledged bytes or the whole connection kConnSendLimit, so many busy
// streams share one budget instead of each holding its own; the receive
// windows cap what the peer may send ahead of the reader.
inline constexpr size_t kChunkSize = 16 * 1024;
inline constexpr size_t kFirstChunkSize = 256;
inline constexpr uint64_t kSendBufferLimit = 1u << 20;
inline constexpr uint64_t kConnSendLimit = 8u << 20;
inline constexpr uint64_t kStreamWindow = 1u << 20;
inline constexpr uint64_t kConnWindow = 8u << 20;
inline constexpr size_t kCIDLen = 16;

// Nanoseconds on the monotonic clock, the time base handed to ngtcp2.
uint64_t monoNow();

class Conn;

struct StreamState {
  int64_t id = -1;
  std::condition_variable cv;  // readers and writers of this stream

  // Receive side: data ngtcp2 delivered that the reader has not taken yet.
  std::deque<std::vector<uint8_t>> rbuf;
  size_t rhead = 0;   // bytes already taken from rbuf.front()
  size_t rbytes = 0;  // bytes buffered
  uint64_t unannounced = 0;  // credit granted since the loop was last woken for it
  bool fin = false;
  bool reset = false;
  uint64_t resetCode = 0;

  // Send side: chunks cover [chunkBase, chunkEnd), written up to written;
  // ngtcp2 has taken [.., sent) and the peer acknowledged [.., acked).
  struct Chunk {
    std::unique_ptr<uint8_t[]> data;
    size_t cap;
  };
  std::deque<Chunk> chunks;
  uint64_t chunkBase = 0;
  uint64_t chunkEnd = 0;
  uint64_t acked = 0;
  uint64_t sent = 0;
  uint64_t written = 0;
  bool finQueued = false;
  bool finSent = false;
  bool stopped = false;  // the peer no longer accepts our data
  bool queued = false;   // in the connection's send queue

  bool closedLocal = false;
  bool gone = false;  // ngtcp2 has closed the stream
  Deadline rdl, wdl;
  std::function<void()> notify;  // the event-driven user, told with cv
  bool wantsRoom = false;        // it found no room to write: tell it of acks

  // Wakes blocked callers and tells the event-driven user (mu held).
  void signal() {
    cv.notify_all();
    if (notify) notify();
  }

  // Copies bytes in after written, growing the chunks.
  void append(const std::byte* data, size_t len);
  // Up to max pieces of [off, written) for ngtcp2; returns how many.
  size_t gather(uint64_t off, ngtcp2_vec* vec, size_t max) const;
  // Frees the chunks the peer acknowledged in full.
  void releaseAcked();
  // Frees every chunk (ngtcp2 holds no pointer into them any more).
  void dropChunks();

  bool hasPending() const { return !stopped && !gone && (sent < written || (finQueued && !finSent)); }
};

struct EndpointCore {
  std::mutex mu;
  int fd = -1;
  int evfd = -1;
  bool connected = false;  // a private socket connected to its one peer
  SockAddr local;
  bool stop = false;

  std::vector<Conn*> conns;  // live connections
  std::unordered_map<std::string, Conn*> byCID;
  std::vector<std::pair<ctx::Context, errs::Error>> deferred;

  // Packets that met a full socket buffer wait here, in order, for POLLOUT.
  struct Blocked {
    SockAddr to;
    std::vector<uint8_t> pkt;
  };
  std::vector<Blocked> blockedPkts;
  bool blocked = false;

  ~EndpointCore();
  void wake();
  // Sends one datagram (mu held). False when the socket buffer is full: the
  // packet is kept and sending pauses until the socket drains.
  bool send(const SockAddr& to, const uint8_t* data, size_t len, errs::Error& err);
  // Sends n datagrams laid end to end in data, lens[i] bytes each, with
  // as few system calls as the kernel allows; otherwise as send.
  bool sendBatch(const SockAddr& to, const uint8_t* data, const size_t* lens, size_t n, errs::Error& err);
  // Runs queued context cancellations; call without mu.
  void runDeferred();
  void loop();

 private:
  void readPackets(uint8_t* bufs, uint64_t now);
  void sendBlocked();
  void failAll(const errs::Error& e);
};

// The handle that owns the loop thread. Destroying the last handle stops the
// loop; if that happens on the loop thread itself (a done() callback dropping
// the last session), the thread is detached and exits on its own.
class Endpoint {
public:
  // Binds a UDP socket to bindTo (len 0: any address of connectTo's family);
  // with connectTo the socket is connected, so ICMP errors surface at once.
  static std::shared_ptr<Endpoint> open(const SockAddr* bindTo, const SockAddr* connectTo);
  ~Endpoint();
  const std::shared_ptr<EndpointCore>& core() const { return core_; }

private:
  std::shared_ptr<EndpointCore> core_;
  std::thread thread_;
};

class Conn : public std::enable_shared_from_this<Conn> {
public:
  Conn(std::shared_ptr<Endpoint> ep, const SockAddr& remote, const tlsutil::Config& tls,
       const std::string& serverName);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  EndpointCore& core() const { return *ep_->core(); }
  const std::shared_ptr<Endpoint>& endpoint() const { return ep_; }

  // Loop side (mu held).
  void start(uint64_t now);
  void onPacket(const SockAddr& from, const uint8_t* data, size_t len, uint64_t now);
  void onTimer(uint64_t now);
  // Writes what is pending; true when the pacing budget ran out with more
  // to send.
  bool flush(uint64_t now);
  uint64_t expiry() const;
  // Ends the connection with err; sendClose writes a CONNECTION_CLOSE built
  // from ccerr first.
  void fail(errs::Error err, const ngtcp2_connection_close_error* ccerr);

  // Application side (mu held).
  void closeLocal();
  void enqueue(const std::shared_ptr<StreamState>& st);
  void consumed(StreamState& st, size_t n);
  // The error a stream operation reports once the connection is gone.
  errs::Error streamError() const;

  // State, guarded by the endpoint mutex.
  ngtcp2_conn* conn = nullptr;
  bool handshakeDone = false;
  bool dead = false;
  errs::Error err;
  std::condition_variable cv;  // handshake, stream credit, accepted streams, death
  std::map<int64_t, std::shared_ptr<StreamState>> streams;
  std::deque<std::shared_ptr<StreamState>> sendQ;
  std::deque<std::shared_ptr<StreamState>> acceptQ;
  // Unacknowledged bytes of every stream, and the streams waiting for the
  // connection's budget to have room again.
  uint64_t unacked = 0;
  uint64_t unannounced = 0;  // receive credit granted since the loop was last woken for it
  std::vector<std::weak_ptr<StreamState>> budgetWaiters;
  // Room for n more bytes on st now (both budgets), registering st to be
  // told when the connection's budget frees up.
  uint64_t sendRoom(const std::shared_ptr<StreamState>& st);
  // Bytes of a stream that will never be acknowledged leave the budget.
  void releaseUnacked(StreamState& st);
  std::vector<std::string> peerCerts;
  const ctx::Context doneCtx = ctx::withCancel(ctx::background());
  const SockAddr remote;
  std::string localText, remoteText;

private:
  friend struct Callbacks;
  void setupTLS(const tlsutil::Config& cfg, const std::string& serverName);
  errs::Error checkHandshake();
  void unregister();
  void advance(StreamState& st, ngtcp2_ssize n, uint32_t flags);
  void dropFromQueue(StreamState& st);
  void onReadError(int rv);
  errs::Error tlsFailure() const;
  errs::Error peerCloseError() const;

  std::shared_ptr<Endpoint> ep_;
  std::unique_ptr<tlsutil::ClientSession> tls_;
  ngtcp2_crypto_conn_ref ref_{};
  errs::Error callbackErr_;  // why a callback failed the connection
  std::vector<uint8_t> pkt_;
};

}  // namespace mux::quic
