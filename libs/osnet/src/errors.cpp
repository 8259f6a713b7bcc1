/*
 * Builds network errors as "prefix: reason" text, wrapping a stream sentinel where one applies so
 * that callers can match the kind of failure without parsing the message.
 */
#include "osnet/errors.h"

#include <cerrno>
#include <cstring>

#include "stream/stream.h"

namespace osnet {

std::string sysText(int err) {
  std::string s = std::strerror(err);
  // A capital second letter marks an acronym, which keeps its case; "Connection refused" becomes
  // "connection refused".
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

errs::Error netError(const std::string& prefix, int err) {
  std::string msg = prefix + ": " + sysText(err);
  // ECONNABORTED counts as a reset too; codes outside these two tests give a plain error that
  // wraps no sentinel.
  if (err == ECONNRESET || err == EPIPE || err == ECONNABORTED) return errs::Error::wrap(msg, stream::ErrReset);
  if (err == ETIMEDOUT) return errs::Error::wrap(msg, stream::ErrTimeout);
  return errs::New(msg);
}

errs::Error timeoutError(const std::string& prefix) {
  return errs::Error::wrap(prefix + ": i/o timeout", stream::ErrTimeout);
}

errs::Error closedError(const std::string& prefix) {
  return errs::Error::wrap(prefix + ": use of closed network connection", stream::ErrClosed);
}

}  // namespace osnet
