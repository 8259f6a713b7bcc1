/*
 * Builds names such as ctl-devbox-0a1b2c, the six hex digits drawn fresh from the kernel on each
 * call, and reads the machine's host name, empty on failure.
 */
#include "forward/session_name.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "errs/error.h"

namespace forward {

namespace {

void randomBytes(uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = getrandom(p, n, 0);
    if (k < 0) {
      if (errno == EINTR) continue;
      errs::raisef("forward: read random bytes: {}", std::strerror(errno));
    }
    // getrandom may give fewer bytes than asked for, so the loop moves on by what came.
    p += k;
    n -= size_t(k);
  }
}

}  // namespace

std::string sessionName(std::string_view host) {
  if (host.empty()) host = "unknown";
  host = host.substr(0, 16);
  uint8_t b[3];
  randomBytes(b, sizeof b);
  return fmt::format("ctl-{}-{:02x}{:02x}{:02x}", host, b[0], b[1], b[2]);
}

std::string hostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The zeroed last byte is kept out of the call, so a cut name still ends.
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

}  // namespace forward
