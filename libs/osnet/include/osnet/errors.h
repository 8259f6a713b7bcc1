// Errors worded as network errors usually are ("read tcp a->b: connection
// reset by peer"), tied to the stream failures they amount to.
#pragma once

#include <string>

#include "errs/error.h"

namespace osnet {

// strerror's text as network errors spell it: lower-case first letter.
std::string sysText(int err);

// "<prefix>: <why>"; resets and broken pipes match stream::ErrReset, a
// system timeout stream::ErrTimeout.
errs::Error netError(const std::string& prefix, int err);
errs::Error timeoutError(const std::string& prefix);
errs::Error closedError(const std::string& prefix);

}  // namespace osnet
