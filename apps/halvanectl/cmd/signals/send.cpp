// signals send: reports one occurrence of a condition under its key.
#include <fmt/core.h>

#include "apiclient/signals.h"
#include "cli/answer.h"
#include "cli/output.h"
#include "common.h"
#include "fsys/fsys.h"
#include "jsonio/reader.h"
#include "strs/strs.h"

namespace cli {

namespace {

// More than anyone types or pipes as a payload; the read stops there rather
// than holding whatever a runaway producer writes.
constexpr size_t kMaxPayload = 64 << 20;

struct Opts : Options {
  std::string severity, title, detail, group, payload;
  int64_t ttl = 0;
  void bind(flags::FlagSet& fs) {
    fs.stringVar(&severity, "severity", "", "info, warning (default), error or critical");
    fs.stringVar(&title, "title", "", "one-line human summary of the condition");
    fs.stringVar(&detail, "detail", "", "longer text; it becomes the notification body");
    fs.stringVar(&group, "group", "", "display bucket that groups related signals, e.g. security");
    fs.intVar(&ttl, "ttl", 0,
              fmt::format("auto-resolve after this many seconds of silence ({}-{}; 0 = console default)",
                          apiclient::kSignalTTLMin, apiclient::kSignalTTLMax));
    fs.stringVar(&payload, "payload", "", "structured JSON object: inline, @file, or - for stdin");
  }
};

// Where the payload's text is not Unicode: an invalid UTF-8 byte, or a
// \u escape of half a surrogate pair. The payload is sent as the JSON it
// is, and neither can be sent without changing it. Empty when it is clean.
// The text is valid JSON, so escapes are whole and no byte outside a
// string is above 0x7f.
std::string notUnicode(std::string_view t) {
  auto hex4 = [&](size_t at) { return static_cast<unsigned>(std::stoul(std::string(t.substr(at, 4)), nullptr, 16)); };
  bool inString = false;
  for (size_t i = 0; i < t.size();) {
    auto c = static_cast<unsigned char>(t[i]);
    if (c >= 0x80) {
      size_t len = 0;
      if (strs::decodeRune(t, i, &len) == 0xFFFD && len == 1) {
        return fmt::format("byte 0x{:02x} at offset {} is not part of a UTF-8 character", c, i);
      }
      i += len;
      continue;
    }
    if (c == '"') inString = !inString;
    if (!inString || c != '\\') {
      ++i;
      continue;
    }
    if (t[i + 1] != 'u') {
      i += 2;
      continue;
    }
    unsigned u = hex4(i + 2);
    bool high = u >= 0xD800 && u < 0xDC00, low = u >= 0xDC00 && u < 0xE000;
    if (high && t.substr(i + 6, 2) == "\\u") {
      unsigned next = hex4(i + 8);
      if (next >= 0xDC00 && next < 0xE000) {
        i += 12;
        continue;
      }
    }
    if (high || low) {
      return fmt::format("the escape {} at offset {} is half of a UTF-16 surrogate pair, which is not a character",
                         t.substr(i, 6), i);
    }
    i += 6;
  }
  return {};
}

// The -payload text, checked to be one JSON object; empty for none.
jsonio::Raw readSignalPayload(const Env& env, const std::string& flag) {
  std::string_view value = strs::trim(flag);
  if (value.empty()) return {};
  std::string text;
  if (value == "-") {
    errs::Error err = errs::capture([&] { text = fsys::readFd(env.inFd, kMaxPayload + 1); });
    if (err) signals::argFail("-payload -: read stdin: " + err.message());
    if (text.size() > kMaxPayload) signals::argFail(fmt::format("-payload -: read stdin: more than {} bytes", kMaxPayload));
  } else if (value[0] == '@') {
    errs::Error err = errs::capture([&] { text = fsys::readFile(std::string(value.substr(1)), kMaxPayload + 1); });
    if (err) signals::argFail(fmt::format("-payload {}: {}", flag, err.message()));
    if (text.size() > kMaxPayload) signals::argFail(fmt::format("-payload {}: more than {} bytes", flag, kMaxPayload));
  } else {
    text = value;
  }
  std::string_view t = strs::trim(text);
  if (t.empty()) signals::argFail("-payload is empty (omit the flag if there is no payload)");
  jsonio::Reader r(t);
  bool object = false;
  errs::Error bad = errs::capture([&] {
    object = r.peek() == jsonio::Kind::Object;
    r.skipValue();
    if (!r.atEnd()) r.failChar("after top-level value");
  });
  if (bad) {
    signals::argFail(fmt::format("-payload is not valid JSON: {}\n  quote it for your shell: -payload "
                                 "'{{\"ip\":\"203.0.113.9\"}}'",
                                 clip(t, 80)));
  }
  if (std::string why = notUnicode(t); !why.empty()) {
    signals::argFail(fmt::format("-payload is not valid UTF-8: {}\n"
                                 "  it is sent exactly as given, so fix or re-encode it as UTF-8",
                                 why));
  }
  if (!object) {
    signals::argFail(
        "-payload must be a JSON OBJECT (a name/value map), not an array or a bare value\n"
        "  the Console renders it as name/value rows: -payload '{\"attempts\":412}'");
  }
  return {std::string(t)};
}

apiclient::SignalInput signalSendInput(const Env& env, const std::string& word, const Opts& o) {
  apiclient::SignalInput in;
  in.Key = strs::trim(word);
  if (in.Key.empty()) signals::argFail("signals send needs a key (a stable name for the CONDITION, e.g. sshd-bruteforce-w4)");
  in.Severity = signals::severityArg(o.severity, false);
  if (o.ttl != 0) signals::ttlArg(o.ttl, "; 0 uses the console default");
  in.TTL = o.ttl;
  in.Title = strs::trim(o.title);
  in.Group = strs::trim(o.group);
  in.Detail = o.detail;
  in.Payload = readSignalPayload(env, o.payload);
  return in;
}

void run(Env& env, Opts& o) {
  apiclient::SignalInput in = signalSendInput(env, signals::signalPositional(o, "send"), o);
  apiclient::SignalReport r = apiclient::SignalsAPI(env.api()).SendSignal(env.ctx, in);
  requireAnswer({{"signal.key", !r.Signal.Key.empty()}});
  if (o.json) return writeJSONValue(env.out, r);
  const apiclient::Signal& s = r.Signal;
  std::string text;
  if (r.Opened && s.Episode > 1) {
    text = fmt::format("REOPENED {} (episode {}): you were notified.\n", s.Key, s.Episode);
  } else if (r.Opened) {
    text = fmt::format("OPENED {} [{}]: you were notified.\n", s.Key, s.Severity);
  } else {
    text = fmt::format("folded into the open signal {}: occurrence {} of this episode, nobody was notified.\n", s.Key,
                       s.Count);
  }
  text += fmt::format("auto-resolves {} unless it is reported again (ttl {})\n", signals::signalWhen(s.ResolvesAt),
                      humanInterval(s.TTL));
  writeOut(env.out, text);
}

}  // namespace

const Command& cmdSignalsSend() {
  static const Command c = command<Opts>(
      {.words = {"signals", "send"},
       .args = Args::Leading,
       .style = flags::Style::Tolerant,
       .json = "print the machine-readable result instead of the summary",
       .permanent = true,
       .help = "usage: {0} signals send <key> [-severity S] [-title T] [-detail D] [-group G] [-ttl SECONDS] "
               "[-payload JSON|@FILE|-] [-json]\n"
               "\n"
               "Reports one occurrence of a condition. Reports under the same key fold into\n"
               "one signal: the first opens it and notifies the account; later ones, while\n"
               "it is open, only raise its count and notify nobody. It resolves when someone\n"
               "resolves it or after -ttl seconds with no report; reporting the key again\n"
               "then reopens the same record and notifies again.\n"
               "\n"
               "CHOOSING A KEY IS THE ONE THING WORTH GETTING RIGHT. The key names the\n"
               "CONDITION, not the event, so it is the same on every report of the same\n"
               "problem:\n"
               "\n"
               "    good: sshd-bruteforce-w4\n"
               "    bad:  sshd-bruteforce-203.0.113.9-1797300000\n"
               "\n"
               "Anything that varies per occurrence (an address, a time, a count) belongs\n"
               "in -payload.\n"
               "\n"
               "The command prints whether this occurrence OPENED a signal or folded into\n"
               "one already open. -payload takes inline JSON, @file, or - for standard\n"
               "input; it must be a JSON object, and it is checked here before anything is\n"
               "sent.\n"
               "\n"
               "Needs a token with the signals scope.\n"
               "\n",
       .rows = {{"signals send", {"report a signal under a key"}}}},
      run);
  return c;
}

}  // namespace cli
