// The Console client's error model. Every failed call is an APIError (the
// Console answered with status 300 or above), a transportError (no answer),
// an htmlError (an HTML page where JSON was expected) or an encoding or
// decoding error passed through unchanged. Callers classify failures only by
// matching against the sentinels below and by searching for APIError.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errs/error.h"

namespace apiclient {

extern const errs::Error ErrTransport;        // "console unreachable"
extern const errs::Error ErrUnauthorized;     // "unauthorized"
extern const errs::Error ErrForbidden;        // "forbidden"
extern const errs::Error ErrScopeDenied;      // "api token scope does not cover this endpoint"
extern const errs::Error ErrQuota;            // "quota exceeded"
extern const errs::Error ErrNotFound;         // "not found"
extern const errs::Error ErrConflict;         // "conflict"
extern const errs::Error ErrRateLimited;      // "rate limited"
extern const errs::Error ErrServer;           // "console error"
extern const errs::Error ErrEndpointMissing;  // "console does not implement this endpoint"
extern const errs::Error ErrInvalid;          // "invalid request"

// How much of an error body is kept, and how much of a success body is
// looked at to tell an HTML page from JSON.
inline constexpr size_t errBodyMax = 1024;
inline constexpr size_t htmlHeadMax = 16;

// A response with status 300 or above.
class APIError : public errs::Payload {
public:
  std::string Method;
  std::string URL;  // base + path, query included
  int Status = 0;
  std::string Code;
  std::string Message;
  std::vector<std::string> ScopesAllowed;
  std::string Body;       // the first errBodyMax bytes of the response body
  bool envelope = false;  // Code and Message came from a JSON error envelope

  std::string message() const override;
  // The code table, then the status for codes it does not list.
  bool is(const errs::Error& sentinel) const override;
};

// No HTTP response was obtained: unwraps to the cause, so a cancellation
// also matches ctx::Canceled.
class transportError : public errs::Payload {
public:
  std::string base;
  errs::Error cause;  // also the next link of the chain

  std::string message() const override;
  bool is(const errs::Error& sentinel) const override;
};

// A success status with an HTML page where JSON was expected; unwraps to the
// decoding error.
class htmlError : public errs::Payload {
public:
  std::string Method;
  std::string URL;
  int Status = 0;
  errs::Error cause;  // also the next link of the chain

  std::string message() const override;
  bool is(const errs::Error& sentinel) const override;
};

// Builders of the three error kinds.
errs::Error newAPIError(std::string_view method, std::string_view url, std::string_view contentType,
                        int status, std::string_view body);
errs::Error newTransportError(std::string_view base, const errs::Error& cause);
errs::Error newHTMLError(std::string_view method, std::string_view url, int status,
                         const errs::Error& decodeErr);

// The allowed scopes when the chain holds an APIError with Code
// "scope_denied" (possibly an empty list); nullopt otherwise.
std::optional<std::vector<std::string>> ScopeDenied(const errs::Error& err);

// The code the Console would give a bare status.
std::string codeForStatus(int status);

// Whether the head of a body starts, after blanks, with "<".
bool looksHTML(std::string_view head);

// Whether url parses and its path begins with "/api/v1/".
bool isV1Path(std::string_view url);

}  // namespace apiclient
