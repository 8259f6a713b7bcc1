/*
 * Drives one QUIC client connection through ngtcp2 on an endpoint whose socket and lookup tables
 * it shares. Received datagrams enter at onPacket, and ngtcp2 calls back into Callbacks, which
 * fills receive buffers, frees acknowledged chunks and wakes waiters. Outgoing bytes are copied
 * into chunks by append, queued by enqueue and packed into packets by flush. The endpoint mutex
 * guards this state, and start must register the connection IDs before packets can be routed here.
 * Fatal errors end in fail, which marks the connection dead, wakes waiters and leaves the
 * cancelling of doneCtx for later.
 */
#include "conn.h"

#include "tlsutil/gnutls_client.h"

#include <gnutls/crypto.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <cctype>

namespace mux::quic {

namespace {

constexpr uint64_t kHandshakeTimeout = 10 * NGTCP2_SECONDS;
constexpr uint64_t kIdleTimeout = 60 * NGTCP2_SECONDS;
// Well below the idle timeout, so a quiet but living link is not closed. The idle limit in force
// is the lower of the two sides' values.
constexpr uint64_t kKeepAlive = 15 * NGTCP2_SECONDS;
constexpr uint64_t kPeerStreams = 100;
constexpr uint8_t kAlertNoApplicationProtocol = 120;

void randomBytes(uint8_t* p, size_t n) { gnutls_rnd(GNUTLS_RND_RANDOM, p, n); }

// The length is passed explicitly because a connection ID is raw bytes and may contain zeros.
std::string cidKey(const uint8_t* data, size_t len) { return std::string(reinterpret_cast<const char*>(data), len); }

// The alert's protocol name ("no_application_protocol").
std::string alertName(uint8_t alert) {
  const char* name = gnutls_alert_get_strname(gnutls_alert_description_t(alert));
  if (!name) return std::to_string(alert);
  std::string s = name;
  if (s.rfind("GNUTLS_A_", 0) == 0) s = s.substr(9);
  for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// The result only points into a, so a must outlive the ngtcp2 call that uses it.
ngtcp2_addr addrOf(const SockAddr& a) {
  return ngtcp2_addr{const_cast<sockaddr*>(a.sa()), a.len};
}

}  // namespace

// Copies the bytes into chunks that never move, because ngtcp2 keeps pointers to sent data for
// retransmission until it is acknowledged. Stream offsets are absolute: chunkBase is where the
// first chunk starts and chunkEnd is where the last one's capacity ends.
void StreamState::append(const std::byte* data, size_t len) {
  size_t off = 0;
  while (off < len) {
    if (written == chunkEnd) {
      // Each chunk at least doubles the last, so a bulk stream soon moves
      // in kChunkSize pieces while a chatty one stays small.
      size_t last = chunks.empty() ? 0 : chunks.back().cap;
      // Within the two limits, a 3000-byte write into an empty list gets bit_ceil(3000) = 4096
      // bytes. If that chunk fills, a further 100 bytes get max(128, 8192) = 8192. Once
      // acknowledgements have freed the whole list, growth starts over.
      size_t cap = std::clamp(std::max(std::bit_ceil(len - off), last * 2), kFirstChunkSize, kChunkSize);
      chunks.push_back({std::make_unique_for_overwrite<uint8_t[]>(cap), cap});
      chunkEnd += cap;
    }
    Chunk& c = chunks.back();
    size_t room = size_t(chunkEnd - written);
    size_t take = std::min(len - off, room);
    std::memcpy(c.data.get() + (c.cap - room), data + off, take);
    written += take;
    off += take;
  }
}

// Describes unsent bytes from offset off as at most max slices, without copying. With chunks of
// 4096 and 8192 from base 0, written 6000 and off 4000, it yields 96 bytes from the first chunk
// and 1904 from the second. The offset must not lie below chunkBase, whose earlier data is already
// freed.
size_t StreamState::gather(uint64_t off, ngtcp2_vec* vec, size_t max) const {
  size_t n = 0;
  uint64_t start = chunkBase;
  for (const Chunk& c : chunks) {
    if (off >= written || n == max) break;
    uint64_t end = std::min(start + c.cap, written);
    if (off < end) {
      vec[n++] = {c.data.get() + (off - start), size_t(end - off)};
      off = end;
    }
    start += c.cap;
  }
  return n;
}

// Frees whole chunks only, judged by capacity rather than by bytes used. A 4096-byte chunk at base
// 0 stays while acked is 4095, and a partly filled last chunk stays too, so append can go on
// filling it.
void StreamState::releaseAcked() {
  while (!chunks.empty() && chunkBase + chunks.front().cap <= acked) {
    chunkBase += chunks.front().cap;
    chunks.pop_front();
  }
}

void StreamState::dropChunks() {
  chunks.clear();
  // Moving both ends to written leaves no room, so a later append allocates a new chunk instead of
  // touching a freed one.
  chunkBase = chunkEnd = written;
}

// The ngtcp2 callbacks. They run inside ngtcp2 calls, so the endpoint mutex
// is already held.
struct Callbacks {
  static Conn* self(void* ud) { return static_cast<Conn*>(ud); }

  // Prefers the pointer attached to the stream and falls back to a lookup by ID. Null means the
  // stream is unknown, and callers have to handle that.
  static StreamState* stream(Conn* c, int64_t id, void* sud) {
    if (sud) return static_cast<StreamState*>(sud);
    auto it = c->streams.find(id);
    return it == c->streams.end() ? nullptr : it->second.get();
  }

  static int recvStreamData(ngtcp2_conn* conn, uint32_t flags, int64_t id, uint64_t, const uint8_t* data,
                            size_t len, void* ud, void* sud) {
    StreamState* st = stream(self(ud), id, sud);
    if (!st || st->closedLocal || st->reset) {
      // Nobody will read these bytes: give their credit straight back.
      ngtcp2_conn_extend_max_stream_offset(conn, id, len);
      ngtcp2_conn_extend_max_offset(conn, len);
      return 0;
    }
    // No credit is returned here for buffered bytes. That happens in consumed, so a slow reader
    // holds the peer back. A FIN may arrive with no data, which must still set fin.
    if (len > 0) {
      st->rbuf.emplace_back(data, data + len);
      st->rbytes += len;
    }
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) st->fin = true;
    st->signal();
    return 0;
  }

  static int ackedStreamData(ngtcp2_conn*, int64_t id, uint64_t offset, uint64_t len, void* ud, void* sud) {
    Conn* c = self(ud);
    StreamState* st = stream(c, id, sud);
    if (!st) return 0;
    // Only progress past acked counts. With acked at 1000, an acknowledgement at offset 1000 for
    // 500 bytes moves it to 1500 and lowers the connection's unacked by 500.
    if (offset + len > st->acked) {
      c->unacked -= std::min(c->unacked, offset + len - st->acked);
      st->acked = offset + len;
      if (c->unacked < kConnSendLimit && !c->budgetWaiters.empty()) {
        std::vector<std::weak_ptr<StreamState>> waiters;
        // The list is emptied before anyone is woken, so a stream that still finds no room can
        // register again without disturbing this loop.
        waiters.swap(c->budgetWaiters);
        for (auto& w : waiters) {
          if (auto s = w.lock()) s->signal();
        }
      }
    }
    st->releaseAcked();
    // Acknowledgements come often; only a writer short of room cares.
    st->cv.notify_all();
    if (st->wantsRoom && st->notify) {
      // The flag is cleared before the call, so one request for room gives one notification and a
      // new request made inside the callback is kept.
      st->wantsRoom = false;
      st->notify();
    }
    return 0;
  }

  static int streamOpen(ngtcp2_conn* conn, int64_t id, void* ud) {
    Conn* c = self(ud);
    if (!ngtcp2_is_bidi_stream(id)) return 0;
    auto st = std::make_shared<StreamState>();
    st->id = id;
    c->streams[id] = st;
    // ngtcp2 holds a bare pointer here. It stays valid because the streams map owns the state
    // until streamClose removes it.
    ngtcp2_conn_set_stream_user_data(conn, id, st.get());
    c->acceptQ.push_back(st);
    c->cv.notify_all();
    return 0;
  }

  static int streamClose(ngtcp2_conn* conn, uint32_t flags, int64_t id, uint64_t code, void* ud, void*) {
    Conn* c = self(ud);
    auto it = c->streams.find(id);
    if (it == c->streams.end()) return 0;
    // This copy keeps the state alive after the map entry is erased.
    std::shared_ptr<StreamState> st = it->second;
    c->streams.erase(it);
    st->gone = true;
    // A stream that closes before the peer's FIN, without a reset seen or a local close, is
    // reported as reset, so a reader does not mistake truncated data for a normal end.
    if (!st->fin && !st->reset && !st->closedLocal) {
      st->reset = true;
      st->resetCode = (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) ? code : 0;
    }
    st->dropChunks();
    c->releaseUnacked(*st);
    c->dropFromQueue(*st);
    // Gives the peer a replacement for the stream it used up. Without this it could open only
    // kPeerStreams streams over the connection's whole life.
    if (!ngtcp2_conn_is_local_stream(conn, id)) ngtcp2_conn_extend_max_streams_bidi(conn, 1);
    st->signal();
    return 0;
  }

  static int streamReset(ngtcp2_conn* conn, int64_t id, uint64_t, uint64_t code, void* ud, void* sud) {
    StreamState* st = stream(self(ud), id, sud);
    // After a FIN the peer's data is complete, so a late reset must not discard bytes still
    // waiting to be read.
    if (!st || st->fin) return 0;
    st->reset = true;
    st->resetCode = code;
    // Buffered bytes will never be read; return their connection credit.
    ngtcp2_conn_extend_max_offset(conn, st->rbytes);
    st->rbuf.clear();
    st->rbytes = 0;
    st->rhead = 0;
    st->signal();
    return 0;
  }

  static int extendMaxLocalStreams(ngtcp2_conn*, uint64_t, void* ud) {
    self(ud)->cv.notify_all();
    return 0;
  }

  // Failing here makes ngtcp2_conn_read_pkt return NGTCP2_ERR_CALLBACK_FAILURE. onReadError then
  // finds the stored error and reports it in place of the generic one. handshakeDone is set only
  // once the check has passed.
  static int handshakeCompleted(ngtcp2_conn*, void* ud) {
    Conn* c = self(ud);
    if (errs::Error e = c->checkHandshake()) {
      c->callbackErr_ = e;
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    c->handshakeDone = true;
    c->cv.notify_all();
    return 0;
  }

  static void rand(uint8_t* dest, size_t len, const ngtcp2_rand_ctx*) { randomBytes(dest, len); }

  static int newConnectionID(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen, void* ud) {
    uint8_t buf[NGTCP2_MAX_CIDLEN];
    randomBytes(buf, cidlen);
    ngtcp2_cid_init(cid, buf, cidlen);
    randomBytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    // Packets the peer later sends to this new ID must find their way to this connection.
    self(ud)->core().byCID[cidKey(buf, cidlen)] = self(ud);
    return 0;
  }

  static int removeConnectionID(ngtcp2_conn*, const ngtcp2_cid* cid, void* ud) {
    auto& m = self(ud)->core().byCID;
    auto it = m.find(cidKey(cid->data, cid->datalen));
    // The entry is removed only if it still belongs to this connection.
    if (it != m.end() && it->second == self(ud)) m.erase(it);
    return 0;
  }
};

// Prepares TLS and the ngtcp2 client state but sends nothing and does not register with the
// endpoint; start does the registering.
Conn::Conn(std::shared_ptr<Endpoint> ep, const SockAddr& remoteAddr, const tlsutil::Config& cfg,
           const std::string& serverName)
    : remote(remoteAddr), ep_(std::move(ep)), pkt_(65536) {
  localText = formatAddr(core().local);
  remoteText = formatAddr(remote);
  try {
    setupTLS(cfg, serverName);

    ngtcp2_callbacks cb{};
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.recv_stream_data = Callbacks::recvStreamData;
    cb.acked_stream_data_offset = Callbacks::ackedStreamData;
    cb.stream_open = Callbacks::streamOpen;
    cb.stream_close = Callbacks::streamClose;
    cb.stream_reset = Callbacks::streamReset;
    cb.extend_max_local_streams_bidi = Callbacks::extendMaxLocalStreams;
    cb.handshake_completed = Callbacks::handshakeCompleted;
    cb.rand = Callbacks::rand;
    cb.get_new_connection_id = Callbacks::newConnectionID;
    cb.remove_connection_id = Callbacks::removeConnectionID;

    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = monoNow();
    settings.handshake_timeout = kHandshakeTimeout;

    // The defaults are all zero, which would stall every transfer.
    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_stream_data_bidi_local = kStreamWindow;
    params.initial_max_stream_data_bidi_remote = kStreamWindow;
    params.initial_max_data = kConnWindow;
    params.initial_max_streams_bidi = kPeerStreams;
    params.initial_max_streams_uni = 0;
    params.max_idle_timeout = kIdleTimeout;

    // A QUIC client invents the server's ID for its first packets. It must be random and at least
    // 8 bytes long.
    uint8_t dcidBuf[18], scidBuf[kCIDLen];
    randomBytes(dcidBuf, sizeof dcidBuf);
    randomBytes(scidBuf, sizeof scidBuf);
    ngtcp2_cid dcid, scid;
    ngtcp2_cid_init(&dcid, dcidBuf, sizeof dcidBuf);
    ngtcp2_cid_init(&scid, scidBuf, sizeof scidBuf);
    ngtcp2_path path{addrOf(core().local), addrOf(remote), nullptr};

    int rv = ngtcp2_conn_client_new(&conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings, &params,
                                    nullptr, this);
    if (rv != 0) errs::raisef("quic: {}", ngtcp2_strerror(rv));
    ngtcp2_conn_set_tls_native_handle(conn, tls_->get());
    ngtcp2_conn_set_keep_alive_timeout(conn, kKeepAlive);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the ngtcp2 object has to be freed
    // here.
    if (conn) ngtcp2_conn_del(conn);
    throw;
  }
}

Conn::~Conn() {
  bool cancel = false;
  {
    std::lock_guard<std::mutex> g(core().mu);
    unregister();
    if (!dead) {
      dead = true;
      err = ErrClosed;
      cancel = true;
    }
    // The ngtcp2 object holds the TLS session's handle, so it goes first.
    ngtcp2_conn_del(conn);
    tls_.reset();
  }
  // Cancelling waits until the mutex is released, so code reacting to it can take that mutex. If
  // the connection was already dead, fail has queued the cancellation.
  if (cancel) doneCtx.cancel(ErrClosed);
}

// Registers the source IDs that exist at this point; newConnectionID adds later ones.
void Conn::start(uint64_t) {
  auto& c = core();
  c.conns.push_back(this);
  std::vector<ngtcp2_cid> scids(ngtcp2_conn_get_num_scid(conn));
  ngtcp2_conn_get_scid(conn, scids.data());
  for (const auto& id : scids) c.byCID[cidKey(id.data, id.datalen)] = this;
}

// Sweeps the ID table by owner, since a connection can hold several IDs. Calling it again does
// nothing, which lets both fail and the destructor use it.
void Conn::unregister() {
  auto& c = core();
  c.conns.erase(std::remove(c.conns.begin(), c.conns.end(), this), c.conns.end());
  for (auto it = c.byCID.begin(); it != c.byCID.end();) {
    if (it->second == this) {
      it = c.byCID.erase(it);
    } else {
      ++it;
    }
  }
}

// UINT64_MAX means no timer is wanted.
uint64_t Conn::expiry() const { return dead ? UINT64_MAX : ngtcp2_conn_get_expiry(conn); }

void Conn::onPacket(const SockAddr& from, const uint8_t* data, size_t len, uint64_t now) {
  if (dead) return;
  ngtcp2_path path{addrOf(core().local), addrOf(from), nullptr};
  ngtcp2_pkt_info pi{};
  int rv = ngtcp2_conn_read_pkt(conn, &path, &pi, data, len, now);
  if (rv != 0) onReadError(rv);
}

// Turns an ngtcp2 read error into the connection's final error and chooses what the peer is told.
// When the peer has already closed, or ngtcp2 says to drop the connection, no close packet is
// sent.
void Conn::onReadError(int rv) {
  ngtcp2_connection_close_error cc;
  ngtcp2_connection_close_error_default(&cc);
  switch (rv) {
    case NGTCP2_ERR_DRAINING:
      fail(peerCloseError(), nullptr);
      return;
    case NGTCP2_ERR_DROP_CONN:
      fail(errs::New("quic: connection dropped"), nullptr);
      return;
    case NGTCP2_ERR_CRYPTO:
      ngtcp2_connection_close_error_set_transport_error_tls_alert(&cc, ngtcp2_conn_get_tls_alert(conn), nullptr, 0);
      fail(tlsFailure(), &cc);
      return;
    case NGTCP2_ERR_CALLBACK_FAILURE:
      if (callbackErr_) {
        ngtcp2_connection_close_error_set_transport_error_tls_alert(&cc, kAlertNoApplicationProtocol, nullptr, 0);
        fail(callbackErr_, &cc);
        return;
      }
      [[fallthrough]];
    default:
      ngtcp2_connection_close_error_set_transport_error_liberr(&cc, rv, nullptr, 0);
      fail(errs::Newf("quic: {}", ngtcp2_strerror(rv)), &cc);
  }
}

errs::Error Conn::peerCloseError() const {
  ngtcp2_connection_close_error ce;
  ngtcp2_conn_get_connection_close_error(conn, &ce);
  std::string reason(reinterpret_cast<const char*>(ce.reason), ce.reasonlen);
  std::string what;
  if (ce.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION) {
    // TLS alerts travel as 0x100 plus the alert number. Code 0x178 leaves 0x100 after masking, and
    // its low byte 0x78 is 120, shown as "no_application_protocol".
    what = fmt::format("application error {}", ce.error_code);
  } else if ((ce.error_code & ~uint64_t(0xff)) == NGTCP2_CRYPTO_ERROR) {
    what = "TLS alert " + alertName(uint8_t(ce.error_code & 0xff));
  } else {
    what = fmt::format("transport error 0x{:x}", ce.error_code);
  }
  if (!reason.empty()) what += ": " + reason;
  return errs::Newf("quic: connection closed by peer: {}", what);
}

void Conn::onTimer(uint64_t now) {
  // The endpoint may wake for another reason, so a timer that is not yet due is ignored.
  if (dead || ngtcp2_conn_get_expiry(conn) > now) return;
  int rv = ngtcp2_conn_handle_expiry(conn, now);
  if (rv == 0) return;
  if (rv == NGTCP2_ERR_IDLE_CLOSE) {
    // QUIC ends an idle connection silently, hence no close packet.
    fail(errs::New("quic: idle timeout: no recent network activity"), nullptr);
  } else if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
    fail(errs::New("quic: handshake did not complete in time"), nullptr);
  } else {
    ngtcp2_connection_close_error cc;
    ngtcp2_connection_close_error_default(&cc);
    ngtcp2_connection_close_error_set_transport_error_liberr(&cc, rv, nullptr, 0);
    fail(errs::Newf("quic: {}", ngtcp2_strerror(rv)), &cc);
  }
}

// Clearing queued matters even when the stream is parked by flush and absent from sendQ, because
// flush puts back only streams whose flag is still set.
void Conn::dropFromQueue(StreamState& st) {
  if (!st.queued) return;
  st.queued = false;
  sendQ.erase(std::remove_if(sendQ.begin(), sendQ.end(), [&](const auto& p) { return p.get() == &st; }),
              sendQ.end());
}

void Conn::enqueue(const std::shared_ptr<StreamState>& st) {
  // The queued flag prevents duplicates without a search and stays set while flush has the stream
  // parked.
  if (st->queued || !st->hasPending()) return;
  st->queued = true;
  sendQ.push_back(st);
}

// Records what ngtcp2 accepted; a negative n means no stream data went in. The FIN counts only if
// everything written was taken: with written 5000 and sent 3800, accepting 1200 finishes the
// stream, while accepting 1000 leaves 200 bytes and the FIN for another round.
void Conn::advance(StreamState& st, ngtcp2_ssize n, uint32_t flags) {
  if (n < 0) return;
  st.sent += uint64_t(n);
  if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && st.sent == st.written) st.finSent = true;
}

// Sends up to one budget of packets and returns true when the budget ran out, so the caller should
// flush again. It returns false when there is nothing more to send for now, the socket is full or
// the connection is dead.
bool Conn::flush(uint64_t now) {
  if (dead) return false;
  auto& ep = core();
  // Room for the largest packet we may ever send: ngtcp2 keeps ordinary
  // packets to what the path is known to carry, and needs the space to
  // probe for more (a path stuck at the 1200-byte minimum costs a fifth
  // more packets).
  size_t maxPkt = std::min(ngtcp2_conn_get_max_tx_udp_payload_size(conn), pkt_.size());
  // A quantum of 12000 with 1200-byte packets allows 10 packets. The upper bound of 64 also keeps
  // nOut within lens.
  size_t budget = std::clamp<size_t>(ngtcp2_conn_get_send_quantum(conn) / maxPkt, 1, 64);
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  size_t pkts = 0;
  bool more = false;
  // Streams that cannot send more in this round wait aside, so that each
  // packet finds its stream at the front of the queue, however many
  // streams are blocked.
  std::vector<std::shared_ptr<StreamState>> parked;
  auto park = [&](const std::shared_ptr<StreamState>& s) {
    if (!sendQ.empty() && sendQ.front() == s) sendQ.pop_front();
    parked.push_back(s);
  };
  // Finished packets wait end to end in pkt_ and leave together, one
  // system call for many: per-call costs weigh as much as the copies.
  size_t lens[64], nOut = 0, outLen = 0;
  auto sendOut = [&] {  // false when the socket is full or sending failed
    if (nOut == 0) return true;
    errs::Error sendErr;
    bool sent = ep.sendBatch(remote, pkt_.data(), lens, nOut, sendErr);
    nOut = outLen = 0;
    if (sendErr) {
      fail(sendErr, nullptr);
      return false;
    }
    return sent;
  };
  while (pkts < budget) {
    std::shared_ptr<StreamState> st;
    while (!sendQ.empty()) {
      if (sendQ.front()->hasPending()) {
        st = sendQ.front();
        break;
      }
      // A stream with nothing left to send must drop its flag as it leaves, or enqueue would
      // refuse it later.
      sendQ.front()->queued = false;
      sendQ.pop_front();
    }

    ngtcp2_vec vec[16];
    size_t nvec = 0;
    uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
    // Stream -1 carries no stream data. It lets ngtcp2 send acknowledgements, handshake data and
    // probes, and finish a packet left open by an earlier MORE write.
    int64_t sid = -1;
    if (st) {
      sid = st->id;
      flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
      nvec = st->gather(st->sent, vec, std::size(vec));
      uint64_t upto = st->sent;
      for (size_t i = 0; i < nvec; i++) upto += vec[i].len;
      // FIN is offered only when the slices reach the end of the written data. If 16 slices fall
      // short of it, setting FIN would end the stream too early.
      if (st->finQueued && upto == st->written) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }

    ngtcp2_ssize ndata = -1;
    ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn, &ps.path, &pi, pkt_.data() + outLen, maxPkt, &ndata, flags,
                                               sid, nvec ? vec : nullptr, nvec, now);
    if (n < 0) {
      switch (n) {
        case NGTCP2_ERR_WRITE_MORE:
          // The packet still has space and is not finished. outLen stays unchanged, so the next
          // pass continues the same packet, perhaps with another stream's data. A stream that made
          // no progress is parked, or the loop would keep choosing it.
          advance(*st, ndata, flags);
          if (ndata <= 0) park(st);
          continue;
        case NGTCP2_ERR_STREAM_DATA_BLOCKED:
          // The stream is out of flow-control credit, but others may still have some.
          park(st);
          continue;
        case NGTCP2_ERR_STREAM_SHUT_WR:
        case NGTCP2_ERR_STREAM_NOT_FOUND:
          // The peer asked us to stop sending (or the stream is over):
          // nothing queued will ever be delivered.
          st->stopped = true;
          dropFromQueue(*st);
          st->signal();
          continue;
        default: {
          ngtcp2_connection_close_error cc;
          ngtcp2_connection_close_error_default(&cc);
          ngtcp2_connection_close_error_set_transport_error_liberr(&cc, int(n), nullptr, 0);
          fail(errs::Newf("quic: {}", ngtcp2_strerror(int(n))), &cc);
          return false;
        }
      }
    }
    if (st) advance(*st, ndata, flags);
    // Zero means nothing to send, or that congestion control or pacing forbids more now.
    if (n == 0) break;
    lens[nOut++] = size_t(n);
    outLen += size_t(n);
    pkts++;
    if (st && ndata > 0 && sendQ.size() > 1 && sendQ.front() == st) {
      // Round robin between busy streams.
      sendQ.pop_front();
      sendQ.push_back(st);
    }
    // The next packet is written behind this one only when it surely fits.
    if (pkt_.size() - outLen < maxPkt && !sendOut()) break;
  }
  sendOut();
  // The last batch may have failed and killed the connection, in which case the queues no longer
  // matter.
  if (dead) return false;
  // Parked streams rejoin at the back, unless they left the queue meanwhile.
  for (auto& p : parked) {
    if (p->queued) sendQ.push_back(p);
  }
  if (pkts == budget) more = true;
  // ngtcp2 needs this after a burst to work out when pacing allows the next one.
  ngtcp2_conn_update_pkt_tx_time(conn, now);
  return more;
}

// The first error wins; later calls return at once. A null cc ends the connection without telling
// the peer. The close packet is built before the connection is marked dead and unregistered.
void Conn::fail(errs::Error e, const ngtcp2_connection_close_error* cc) {
  if (dead) return;
  if (cc && !ngtcp2_conn_is_in_draining_period(conn) && !ngtcp2_conn_is_in_closing_period(conn)) {
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn, &ps.path, nullptr, pkt_.data(),
                                                       ngtcp2_conn_get_path_max_tx_udp_payload_size(conn), cc,
                                                       monoNow());
    errs::Error ignored;
    if (n > 0) core().send(remote, pkt_.data(), size_t(n), ignored);
  }
  dead = true;
  err = e;
  unregister();
  for (auto& [id, st] : streams) st->signal();
  cv.notify_all();
  // The mutex is held here, so the cancellation is queued instead of being run in place.
  core().deferred.emplace_back(doneCtx, e);
}

void Conn::closeLocal() {
  if (dead) return;
  ngtcp2_connection_close_error cc;
  ngtcp2_connection_close_error_default(&cc);
  ngtcp2_connection_close_error_set_application_error(&cc, 0, nullptr, 0);
  fail(ErrClosed, &cc);
}

void Conn::consumed(StreamState& st, size_t n) {
  if (dead || n == 0) return;
  // ngtcp2 has forgotten a stream that is gone, but its bytes still occupied the connection window
  // and that credit has to be returned.
  if (!st.gone) ngtcp2_conn_extend_max_stream_offset(conn, st.id, n);
  ngtcp2_conn_extend_max_offset(conn, n);
  // ngtcp2 announces the new window on its next write; wake the loop once
  // enough credit piled up that the peer may be waiting for it. The
  // connection's window counts too: many short streams each read less
  // than a stream's share, yet together they fill the connection's
  // window, and a peer blocked on it sends nothing that would wake us.
  st.unannounced += n;
  unannounced += n;
  if (st.unannounced >= kStreamWindow / 8 || unannounced >= kConnWindow / 8) {
    st.unannounced = 0;
    unannounced = 0;
    core().wake();
  }
}

// Returns how many more bytes the stream may buffer, limited by its own unacknowledged data and by
// the connection's total. It joins budgetWaiters only when the connection's limit alone blocks it;
// a stream at its own limit is woken by its own acknowledgements.
uint64_t Conn::sendRoom(const std::shared_ptr<StreamState>& st) {
  uint64_t mine = st->written - st->acked;
  uint64_t room = mine >= kSendBufferLimit ? 0 : kSendBufferLimit - mine;
  if (unacked >= kConnSendLimit) {
    if (room > 0) budgetWaiters.push_back(st);
    return 0;
  }
  return std::min(room, kConnSendLimit - unacked);
}

// Counts a finished stream's outstanding bytes as acknowledged, since otherwise they would use up
// the shared send budget for good. Setting acked to written makes a second call harmless.
void Conn::releaseUnacked(StreamState& st) {
  if (st.written > st.acked) unacked -= std::min(unacked, st.written - st.acked);
  st.acked = st.written;
}

// A local close stays ErrClosed. Other connection failures keep their message but match ErrReset,
// so stream users can treat a lost connection like a reset stream.
errs::Error Conn::streamError() const {
  if (errs::is(err, ErrClosed)) return err;
  return errs::Error::wrap(err.message(), ErrReset);
}

}  // namespace mux::quic
