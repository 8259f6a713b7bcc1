#include "signal_views.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "apiclient/client.h"
#include "apiclient/errors.h"
#include "apiclient/lookup.h"
#include "jsonio/reader.h"
#include "strs/escape.h"
#include "strs/shell.h"
#include "strs/strs.h"

namespace mcpserver {

namespace {

constexpr size_t kPreviewMembers = 4;
constexpr size_t kPreviewBytes = 200;

// A JSON number as a people-facing text: the shortest digits that read
// back to the same double, in exponent form ("1e+06", "1.5e-07") when the
// decimal exponent is below -4 or at least 6, else in plain decimals.
std::string shortNumber(std::string_view literal) {
  std::string text(literal);
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return text;
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (ec != std::errc()) return text;
  std::string sci(buf, p);  // "-1.2345e+06"
  size_t e = sci.find('e');
  std::string sign = sci[0] == '-' ? "-" : "";
  std::string digits;
  for (size_t i = sign.size(); i < e; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  int exp = std::atoi(sci.c_str() + e + 1);
  if (exp < -4 || exp >= 6) {
    std::string mant = digits.substr(0, 1);
    if (digits.size() > 1) mant += "." + digits.substr(1);
    return fmt::format("{}{}e{}{:02}", sign, mant, exp < 0 ? '-' : '+', std::abs(exp));
  }
  if (exp < 0) return sign + "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  auto point = static_cast<size_t>(exp + 1);
  if (digits.size() <= point) return sign + digits + std::string(point - digits.size(), '0');
  return sign + digits.substr(0, point) + "." + digits.substr(point);
}

// One member's value on the preview line: strings unquoted, numbers short,
// words as words, anything nested as compact JSON.
std::string previewValue(const jsonio::Raw& v) {
  jsonio::Reader r(v.text);
  switch (r.peek()) {
    case jsonio::Kind::String:
      return r.readString();
    case jsonio::Kind::Number:
      return shortNumber(r.readNumber());
    case jsonio::Kind::Bool:
      return r.readBool() ? "true" : "false";
    case jsonio::Kind::Null:
      return "null";
    default: {
      std::string out;
      jsonio::Writer w(out);
      w.raw(v.text);
      return out;
    }
  }
}

}  // namespace

bool isSignalSeverity(std::string_view s) {
  const auto& all = apiclient::signalSeverities;
  return std::find(all.begin(), all.end(), s) != all.end();
}

bool isSignalState(std::string_view s) {
  const auto& all = apiclient::signalStates;
  return std::find(all.begin(), all.end(), s) != all.end();
}

std::optional<std::map<std::string, jsonio::Raw>> payloadObject(const jsonio::Raw& payload) {
  if (payload.text.empty()) return std::nullopt;
  std::map<std::string, jsonio::Raw> members;
  errs::Error bad = errs::capture([&] {
    jsonio::Reader r(payload.text);
    if (r.peek() != jsonio::Kind::Object) errs::raise("not an object");
    jsonio::unmarshal(payload.text, members);
  });
  if (bad) return std::nullopt;
  // A null member decodes as an empty raw value; it is still a member, and
  // still null.
  for (auto& [name, value] : members) {
    if (value.text.empty()) value.text = "null";
  }
  return members;
}

std::string payloadPreview(const jsonio::Raw& payload) {
  auto members = payloadObject(payload);
  if (!members || members->empty()) return "";
  std::string line;
  size_t shown = 0;
  errs::Error bad = errs::capture([&] {
    for (const auto& [name, value] : *members) {
      if (shown == kPreviewMembers) break;
      if (shown > 0) line += ' ';
      line += name + "=" + previewValue(value);
      ++shown;
    }
  });
  if (bad) return "";
  if (members->size() > shown) line += fmt::format(" (+{} more)", members->size() - shown);
  // One line: a line break or a control character in a name or a value
  // shows as its escape.
  line = strs::escapeControls(line);
  // Cut where a character ends: a payload in any language stays valid text.
  if (line.size() > kPreviewBytes) line = std::string(strs::cutUTF8(line, kPreviewBytes)) + "...";
  return line;
}

signalView signalRowAt(TimePoint now, const apiclient::Signal& s) {
  signalView v;
  v.id = s.ID;
  v.key = s.Key;
  v.group = s.Group;
  v.title = s.Title;
  v.severity = s.Severity;
  v.status = s.Status;
  v.count = s.Count;
  v.total_count = s.TotalCount;
  v.episode = s.Episode;
  v.first_seen = s.FirstSeen;
  v.first_seen_human = humanAgo(s.FirstSeen, now);
  v.last_seen = s.LastSeen;
  v.last_seen_human = humanAgo(s.LastSeen, now);
  v.resolves_at = s.ResolvesAt;
  v.ttl = s.TTL;
  v.detail = s.Detail;
  v.source = s.Source;
  v.payload_preview = payloadPreview(s.Payload);
  return v;
}

signalSourceView signalSourceViewOf(const call& cl, const apiclient::SignalSource& s) {
  signalSourceView v;
  v.name = s.Name;
  v.created_at = s.CreatedAt;
  v.last_used_at = s.LastUsedAt;
  v.last_used_human = humanAgo(s.LastUsedAt, cl.now);
  v.integration_tip = "Store the URL in the machine's secret store and reference it as an env var; never commit it.";
  // Whoever holds the URL can file signals: a read-only server withholds
  // it, and the snippet made from it.
  if (cl.s.readOnly()) {
    v.report_url =
        "hidden in read-only mode: this URL is a credential, and anyone holding it can file signals. See it in the "
        "Console web UI, or restart this MCP server without -read-only.";
    return v;
  }
  v.report_url = absolutize(cl.api().Base(), s.ReportURL);
  // The Console composes the URL and the agent may paste the line into a
  // shell: a URL that is not plainly http(s) gets quoted, or no line.
  if (std::string url = strs::pasteableURL(v.report_url); !url.empty()) {
    v.curl_snippet = fmt::format(
        "curl -sS -X POST -H \"X-Severity: error\" -H \"X-Title: <one line>\" -d '{{\"detail\":\"what happened\"}}' "
        "{}/<key>",
        url);
  }
  return v;
}

apiclient::Signal resolveSignal(const call& cl, std::string_view refIn) {
  std::string ref(strs::trim(refIn));
  if (ref.empty()) cl.fail("signal is required.", "pass the signal's key or opaque id; call signal_list to see both");
  apiclient::SignalsAPI api(cl.api());
  apiclient::SignalPage page =
      cl.console([&] { return api.Signals(cl.ctx, {.State = "all", .Key = ref, .Limit = 2}); });
  if (const auto* s = apiclient::findExact(page.Signals, &apiclient::Signal::Key, ref)) return *s;
  apiclient::SignalDetail d;
  errs::Error err = errs::capture([&] { d = api.Signal(cl.ctx, ref); });
  // Only a reference the Console does not know is the agent's to fix; a
  // refused credential or an outage is reported as what it is.
  if (err && !errs::is(err, apiclient::ErrNotFound) && !errs::is(err, apiclient::ErrInvalid)) failTool(cl.tool, err);
  if (err || d.Signal.ID.empty()) {
    cl.fail(fmt::format("no signal with the key or id {}.", strs::quote(ref)),
            "call signal_list with state \"all\" to see every signal this account holds, and pass one of their key "
            "or id values");
  }
  return d.Signal;
}

}  // namespace mcpserver
