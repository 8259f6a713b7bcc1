// AutoDialer: QUIC first, for a limited time, then TLS over TCP. The two are
// tried one after the other, never raced, so a working UDP path always wins.
#include <chrono>

#include "mux/dialers.h"

namespace mux {

namespace {
constexpr std::chrono::seconds kDefaultQUICTimeout{5};
}

SessionPtr AutoDialer::Dial(const ctx::Context& c, const std::string& addr) const {
  auto limit = QUICTimeout > std::chrono::nanoseconds::zero()
                   ? std::chrono::duration_cast<ctx::Clock::duration>(QUICTimeout)
                   : std::chrono::duration_cast<ctx::Clock::duration>(kDefaultQUICTimeout);
  errs::Error quicErr;
  {
    ctx::Context qc = ctx::withTimeout(c, limit);
    try {
      SessionPtr s = QUICDialer{TLS, Transport}.Dial(qc, addr);
      qc.cancel();
      return s;
    } catch (const errs::Failure& f) {
      quicErr = f.error();
    }
    qc.cancel();
  }
  // The caller gave up (not just our QUIC limit): no fallback.
  if (errs::Error e = c.err()) errs::raise(e);
  try {
    return TCPDialer{TLS}.Dial(c, addr);
  } catch (const errs::Failure& f) {
    errs::raise(errs::Error::wrap(
        fmt::format("mux: quic: {}; tcp fallback: {}", quicErr.message(), f.error().message()), f.error()));
  }
}

}  // namespace mux
