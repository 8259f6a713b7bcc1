// signal_send: reports one occurrence of a condition under its key.
#include <fmt/core.h>

#include "signal_views.h"
#include "strs/strs.h"

namespace mcpserver {

namespace {

// Reports one occurrence of a condition and tells the caller whether it started an episode or
// joined a running one. signalSend normalises and checks the input into a SignalInput, sends it in
// a single Console call, and derives the summary, next steps and warning from the record and flags
// that come back. The local checks all run before that call, so input they refuse is not reported.
// Omitted optional values are left unset in the request instead of being filled in here.
struct signalSendIn {
  std::string key, severity, title, detail, group;
  // Optional so that an omitted ttl differs from a given one: an explicit 0 goes through the range
  // check and does not mean "use the default".
  std::optional<int64_t> ttl;
  // The values stay as raw JSON, so they may be of any type or nested, while the map itself
  // requires the outermost value to be an object.
  std::optional<std::map<std::string, jsonio::Raw>> payload;
  static auto jsonFields() {
    using F = jsonio::Fields<signalSendIn>;
    return std::make_tuple(
        F::req("key", &signalSendIn::key,
               "stable identifier for the CONDITION: lowercase letters, digits, hyphens and underscores, 1-64 chars, "
               "for example 'sshd-bruteforce-w4'. It must NOT contain anything that varies per occurrence"),
        F::omit("severity", &signalSendIn::severity, "info, warning (default), error or critical"),
        F::omit("title", &signalSendIn::title,
                "one-line human summary, for example 'SSH brute force on w4'; it becomes the notification title"),
        F::omit("detail", &signalSendIn::detail, "longer human text; it becomes the notification body"),
        F::omit("group", &signalSendIn::group,
                "optional free-form label that buckets related signals in listings, for example 'security'. There is "
                "nothing to create first. Omit for ungrouped"),
        F::omit("ttl", &signalSendIn::ttl,
                "auto-resolve the signal after this many SECONDS of silence (60 to 2592000). Omit for the Console's "
                "default of 3600"),
        F::omit("payload", &signalSendIn::payload,
                "structured triage data as a name/value map, for example {\"ip\":\"203.0.113.9\",\"attempts\":412}. "
                "This is where everything that varies per occurrence belongs. Must be an object, not a list"));
  }
};

struct signalSendOut : Outcome {
  signalView signal;
  bool opened = false, notified = false;
  static auto jsonFields() {
    using F = jsonio::Fields<signalSendOut>;
    return std::tuple_cat(
        std::make_tuple(F::req("signal", &signalSendOut::signal),
                        F::req("opened", &signalSendOut::opened,
                               "true when this occurrence STARTED an episode; false when it folded into an already "
                               "open signal"),
                        F::req("notified", &signalSendOut::notified,
                               "true when the account was notified by this occurrence. A repeat notifies nobody")),
        outcomeFields<signalSendOut>());
  }
};

constexpr const char* kSignalSendText =
    "Reports one REAL occurrence of a condition to the account; it can page the user's phone. Reports under the same "
    "key fold into one record: the first opens the signal and notifies the account, later ones while it is open only "
    "bump its count. The key names the CONDITION, never the occurrence, so it is the same on every report of the same "
    "problem: 'sshd-bruteforce-w4' is a good key, 'sshd-bruteforce-203.0.113.9-1797300000' is a bad one; put what "
    "varies (addresses, times, counts) in payload. The result's opened field tells which happened; a resolved signal "
    "reported again reopens the same record as a new episode and notifies again. Severity is info, warning (the "
    "default), error or critical; escalating the severity of an already open signal notifies nobody, so a severe case "
    "that deserves its own page needs its own key. ttl is the silence, in seconds, after which the signal resolves "
    "itself.";

signalSendOut signalSend(const call& cl, const signalSendIn& in) {
  apiclient::SignalInput req;
  // Trimming comes before the emptiness test, so a key of blanks counts as missing. Emptiness is
  // the one key rule tested in this function; the character and length rule in the field text is
  // not.
  req.Key = strs::trim(in.key);
  if (req.Key.empty()) {
    // The code below assumes that cl.fail does not return, here and in the other checks; if it
    // did, the bad value would go on to the Console.
    cl.fail("key is required.",
            "pass a stable identifier for the CONDITION, for example 'sshd-bruteforce-w4'. Anything that varies per "
            "occurrence belongs in payload, not in the key");
  }
  // Case and outer blanks are forgiven: " Warning" becomes "warning". An empty result skips the
  // check below and is sent as empty, so the default is not chosen here.
  req.Severity = strs::toLower(strs::trim(in.severity));
  if (!req.Severity.empty() && !isSignalSeverity(req.Severity)) {
    // Quotes the severity as the caller typed it, not the normalised form, so the caller can
    // recognise it.
    cl.fail(fmt::format("unknown severity {}.", strs::quote(in.severity)),
            "use info, warning, error or critical; omit it for warning");
  }
  req.Title = strs::trim(in.title);
  req.Group = strs::trim(in.group);
  // Copied without trimming, unlike title and group, so the indentation and line breaks of a
  // longer text survive.
  req.Detail = in.detail;
  if (in.ttl) {
    // Both limits are inclusive. The same constants feed the hint, but the range in the ttl
    // field's description is written out by hand and has to be changed along with them.
    if (*in.ttl < apiclient::kSignalTTLMin || *in.ttl > apiclient::kSignalTTLMax) {
      cl.fail(fmt::format("ttl {} is out of range.", *in.ttl),
              fmt::format("pass the seconds of silence that should auto-resolve the signal, between {} and {}; omit "
                          "ttl for the Console's default",
                          apiclient::kSignalTTLMin, apiclient::kSignalTTLMax));
    }
    req.TTL = *in.ttl;
  }
  // An empty object is treated like an omitted payload: the request's payload text is left
  // untouched.
  if (in.payload && !in.payload->empty()) {
    // An encoding error is captured here so that it can be answered as an input failure with a
    // usable hint, not passed on as a bare encoder error.
    errs::Error bad = errs::capture([&] { req.Payload.text = jsonio::encode(*in.payload); });
    if (bad) {
      cl.fail("payload could not be encoded as JSON.",
              "pass a flat or nested name/value map, for example {\"ip\":\"203.0.113.9\",\"attempts\":412}");
    }
  }
  apiclient::SignalReport r = cl.console([&] { return apiclient::SignalsAPI(cl.api()).SendSignal(cl.ctx, req); });
  const apiclient::Signal& s = r.Signal;
  signalSendOut out;
  // The row is built from the record the Console returned, so it already reflects this occurrence.
  out.signal = signalRowAt(cl.now, s);
  out.opened = r.Opened;
  out.notified = r.Notified;
  // The narrower case has to be tested first. Opened with Episode 3 is a reopened signal and
  // opened with Episode 1 is a new one; with the branches swapped, each reopening would be
  // described as a first opening.
  if (r.Opened && s.Episode > 1) {
    out.summary = fmt::format("Reopened signal {} (episode {}, severity {}). The account was notified.",
                              strs::quote(s.Key), s.Episode, s.Severity);
  } else if (r.Opened) {
    out.summary = fmt::format("Opened signal {} (severity {}). The account was notified.", strs::quote(s.Key), s.Severity);
  } else {
    // Count already includes this report: if four came before it in the episode, the text says
    // "occurrence 5".
    out.summary = fmt::format(
        "Signal {} was already open, so this became occurrence {} of the current episode. Nobody was notified.",
        strs::quote(s.Key), s.Count);
  }
  // Key and ttl are taken from the returned record, not from the input, so the silence window
  // shown is the one in force even when the caller omitted ttl.
  out.next_steps = {
      fmt::format("Call signal_status with signal {} to see the full record, its payload and its history.",
                  strs::quote(s.Key)),
      fmt::format("When the condition clears, call signal_resolve with signal {}. It is idempotent, so it is safe to "
                  "call unconditionally.",
                  strs::quote(s.Key)),
      fmt::format("If nothing more is reported it auto-resolves after {} of silence.", humanDuration(s.TTL)),
  };
  // Added for repeats only, because a caller who raised the severity of an open signal might
  // otherwise wait for an alert.
  if (!r.Opened) {
    out.warnings.push_back(
        "this occurrence notified nobody, which is the intended behaviour for a repeat. If you expected a new alert, "
        "the condition needs a DIFFERENT key, not a louder severity.");
  }
  return out;
}

}  // namespace

const toolSpec& signalSendTool() {
  // No hint is set: a second identical call is not a no-op, since it counts as another occurrence.
  static const toolSpec t = bindTool<signalSendIn, signalSendOut>({.name = "signal_send",
                                                                   .title = "Report one occurrence of a condition",
                                                                   .hints = hint::none,
                                                                   .scope = "signals",
                                                                   .text = kSignalSendText},
                                                                  signalSend);
  return t;
}

}  // namespace mcpserver
