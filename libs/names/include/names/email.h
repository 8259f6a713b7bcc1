// E-mail address normalisation for invitations and user records.
#pragma once

#include <string>
#include <string_view>

namespace names {

inline constexpr size_t maxEmailLen = 254;

// Trims and lowers the address and checks that it is one bare RFC 5322
// addr-spec: a dot-atom or quoted-string local part, "@", and a dot-atom
// or domain-literal domain. Display names, angle brackets, comments, folding
// white space and lists are refused. Returns the normalised text; throws
// errs::Failure ("email is required", "email must be at most 254
// characters", "invalid email address %q"). The invalid-address error wraps
// a cause that says what was wrong.
std::string NormalizeEmail(std::string_view s);

}  // namespace names
