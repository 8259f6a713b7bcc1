/*
 * Sends command output through one checked write, shapes text and durations for people, and sorts
 * API errors into permanent and other ones. writeOut escapes first and then shares writeRaw's
 * flush and failure check.
 */
#include "cli/output.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstring>

#include "apiclient/errors.h"
#include "strs/escape.h"
#include "strs/strs.h"
#include "strs/clip.h"

namespace cli {

void writeRaw(std::ostream& os, std::string_view s) {
  // Reset so that a failure below cannot report a stale errno from an earlier call.
  errno = 0;
  os.write(s.data(), static_cast<std::streamsize>(s.size()));
  os.flush();
  if (!os) {
    int e = errno;
    errs::raise(e ? std::string("write: ") + std::strerror(e) : std::string("write: output failed"));
  }
}

void writeOut(std::ostream& os, std::string_view s) { writeRaw(os, strs::escapeControls(s, "\n\t")); }

std::string cellText(std::string_view s) { return strs::escapeControls(s); }

std::string humanInterval(int64_t s) {
  if (s <= 0) return "0s";
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) {
    int64_t m = s / 60, r = s % 60;
    return r == 0 ? fmt::format("{}m", m) : fmt::format("{}m{}s", m, r);
  }
  // 3659 gives 1h: the 59 seconds left over make no whole minute.
  int64_t h = s / 3600, m = (s % 3600) / 60;
  return m == 0 ? fmt::format("{}h", h) : fmt::format("{}h{}m", h, m);
}

std::string clip(std::string_view s, size_t limit) { return strs::clip(s, limit); }

errs::Error permanentAPI(const errs::Error& err) {
  if (!err) return err;
  // These two codes return before the loop, so they stay unmarked even if the error also matches a
  // kind listed there.
  if (auto* a = errs::as<apiclient::APIError>(err)) {
    if (a->Code == "domain_unverified" || a->Code == "cert_budget_exhausted") return err;
  }
  for (const errs::Error* s : {&apiclient::ErrNotFound, &apiclient::ErrInvalid, &apiclient::ErrQuota,
                               &apiclient::ErrScopeDenied, &apiclient::ErrUnauthorized, &apiclient::ErrForbidden,
                               &apiclient::ErrConflict}) {
    if (errs::is(err, *s)) return errs::permErr(err);
  }
  return err;
}

}  // namespace cli
