/*
 * Creates the three shared error values that other code matches against to classify stream
 * failures.
 */
#include "mux/stream.h"

namespace mux {

const errs::Error ErrTimeout = errs::Error::sentinel("i/o timeout");
const errs::Error ErrClosed = errs::Error::sentinel("use of closed stream");
const errs::Error ErrReset = errs::Error::sentinel("stream reset");

}  // namespace mux
