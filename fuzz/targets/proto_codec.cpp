// A control stream as the Console's end could send it: any bytes, cut into
// reads of any size. Every message comes out whole or as a clean error;
// the codec ends once the stream does, and each payload decodes into the
// message its type names or is refused.
#include <memory>

#include "byte_stream.h"
#include "fuzz.h"
#include "proto/codec.h"
#include "proto/messages.h"

namespace {

template <class T>
void payload(const proto::Envelope& env) {
  T rec{};
  if (fuzz::accepts([&] { env.Unmarshal(rec); })) {
    std::string text = jsonio::encode(rec);
    T back{};
    HV_FUZZ_CHECK(fuzz::accepts([&] { jsonio::unmarshal(text, back); }), text);
  }
}

}  // namespace

HV_FUZZ_TARGET(proto_codec) {
  fuzz::Input in(data, size);
  std::string_view cuts = in.until('\n');
  std::string_view body = in.rest();
  auto s = std::make_shared<fuzz::ByteStream>(body, cuts);
  proto::Codec codec(s);
  // Each message takes at least one byte, so more than that many means
  // the codec is going round without consuming its input.
  size_t limit = 2 * body.size() + 4;
  std::string prev;
  for (size_t i = 0;; ++i) {
    HV_FUZZ_CHECK(i <= limit, "the codec does not come to an end");
    proto::Envelope env;
    try {
      env = codec.Recv();
      prev.clear();
    } catch (const errs::Failure& f) {
      if (errs::is(f.error(), proto::ErrEOF)) break;
      // A failure that ends the codec repeats; a refused value does not.
      std::string m = f.error().message();
      HV_FUZZ_CHECK(!m.empty());
      if (m == prev) break;
      prev = m;
      continue;
    }
    HV_FUZZ_CHECK(!env.Type.empty());
    if (env.Type == proto::TypeHello) payload<proto::Hello>(env);
    if (env.Type == proto::TypeHelloOK) payload<proto::HelloOK>(env);
    if (env.Type == proto::TypeError) payload<proto::Error>(env);
    if (env.Type == proto::TypeOpenStream) payload<proto::OpenStream>(env);
    if (env.Type == proto::TypeHeartbeat) payload<proto::Heartbeat>(env);
  }
  // What we send back must be one line that decodes as an envelope.
  fuzz::ByteStream out("", "");
  proto::WriteHeader(out, proto::TypeOpenStream, proto::OpenStream{"app", std::string(body.substr(0, 64))});
  HV_FUZZ_CHECK(!out.written.empty() && out.written.back() == '\n');
  proto::Envelope back;
  HV_FUZZ_CHECK(fuzz::accepts([&] { jsonio::unmarshal(std::string_view(out.written).substr(0, out.written.size() - 1), back); }),
                out.written);
  return 0;
}
