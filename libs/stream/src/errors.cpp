#include "stream/stream.h"

namespace stream {

const errs::Error ErrTimeout = errs::Error::sentinel("i/o timeout");
const errs::Error ErrClosed = errs::Error::sentinel("use of closed stream");
const errs::Error ErrReset = errs::Error::sentinel("stream reset");

}  // namespace stream
