// UDP datagrams framed on a stream: any bytes, cut into reads of any size,
// into a buffer of a chosen size. Every frame read must be one the writer
// would have produced byte for byte, and the reader must stop at the end.
#include <vector>

#include "byte_stream.h"
#include "fuzz.h"
#include "netutil/datagram.h"

HV_FUZZ_TARGET(datagram) {
  fuzz::Input in(data, size);
  size_t cap = (size_t(in.byte()) << 8 | in.byte()) + 1;
  std::string_view cuts = in.until('\n');
  std::string_view body = in.rest();
  fuzz::ByteStream s(body, cuts);
  std::vector<std::byte> buf(cap);
  fuzz::ByteStream echo("", "");
  for (size_t i = 0;; ++i) {
    HV_FUZZ_CHECK(i <= body.size() / 2 + 1, "more frames than the bytes allow");
    size_t n = 0;
    errs::Error err = errs::capture([&] { n = netutil::ReadDatagram(s, buf); });
    if (err) {
      HV_FUZZ_CHECK(!errs::is(err, netutil::ErrEOF) || echo.written.size() == body.size() - s.left(),
                    "a clean end inside a frame");
      break;
    }
    HV_FUZZ_CHECK(n <= cap);
    netutil::WriteDatagram(echo, std::span<const std::byte>(buf.data(), n));
    HV_FUZZ_CHECK(echo.written == body.substr(0, echo.written.size()), "a frame that is not the one sent");
  }
  return 0;
}
