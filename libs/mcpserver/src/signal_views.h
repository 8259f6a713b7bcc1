// What the signal tools share: the views of a signal, a history row and a
// source, the one-line payload preview, and finding a signal by key or id.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/signals.h"
#include "mcpserver/outcome.h"
#include "tool.h"

namespace mcpserver {

struct signalView {
  std::string id, key, group, title, severity, status;
  int64_t count = 0, total_count = 0, episode = 0;
  int64_t first_seen = 0;
  std::string first_seen_human;
  int64_t last_seen = 0;
  std::string last_seen_human;
  int64_t resolves_at = 0, ttl = 0;
  std::string detail, source, payload_preview;
  static auto jsonFields() {
    using F = jsonio::Fields<signalView>;
    return std::make_tuple(
        F::req("id", &signalView::id,
               "opaque handle for this signal; pass it, or the key, to the other signal tools. It is not a number and "
               "carries no ordering"),
        F::req("key", &signalView::key, "the caller-chosen dedup key: the name of the CONDITION"),
        F::omit("group", &signalView::group), F::omit("title", &signalView::title),
        F::req("severity", &signalView::severity, "info, warning, error or critical"),
        F::req("status", &signalView::status, "open or resolved"),
        F::req("count", &signalView::count, "reports in the CURRENT episode"),
        F::req("total_count", &signalView::total_count, "reports over this record's whole life"),
        F::req("episode", &signalView::episode, "increments every time a resolved signal is reported again"),
        F::req("first_seen", &signalView::first_seen, "unix seconds this episode began"),
        F::req("first_seen_human", &signalView::first_seen_human),
        F::req("last_seen", &signalView::last_seen, "unix seconds of the most recent report"),
        F::req("last_seen_human", &signalView::last_seen_human),
        F::omit("resolves_at", &signalView::resolves_at,
                "unix seconds the Console will auto-resolve this signal if nothing more is reported; absent once "
                "resolved"),
        F::req("ttl", &signalView::ttl, "seconds of silence that auto-resolve it"),
        F::omit("detail", &signalView::detail),
        F::omit("source", &signalView::source,
                "name of the ingest source that reported it; absent when it was reported through the API"),
        F::omit("payload_preview", &signalView::payload_preview,
                "one-line summary of the structured payload; call signal_status for the whole object"));
  }
};

struct signalHistoryView {
  int64_t when = 0;
  std::string when_human, change;
  int64_t episode = 0, count = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<signalHistoryView>;
    return std::make_tuple(F::req("when", &signalHistoryView::when, "unix seconds"),
                           F::req("when_human", &signalHistoryView::when_human),
                           F::req("change", &signalHistoryView::change, "opened, reopened, resolved or auto_resolved"),
                           F::req("episode", &signalHistoryView::episode),
                           F::req("count", &signalHistoryView::count,
                                  "occurrences the episode had seen at this transition"));
  }
};

struct signalSourceView {
  std::string name, report_url;
  int64_t created_at = 0, last_used_at = 0;
  std::string last_used_human, curl_snippet, integration_tip;
  static auto jsonFields() {
    using F = jsonio::Fields<signalSourceView>;
    return std::make_tuple(
        F::req("name", &signalSourceView::name),
        F::req("report_url", &signalSourceView::report_url,
               "absolute; POST to this URL + '/<key>' to report. THIS URL IS THE CREDENTIAL: anyone holding it can "
               "report as this source. In read-only mode it is withheld and this holds a note saying so"),
        F::req("created_at", &signalSourceView::created_at, "unix seconds"),
        F::req("last_used_at", &signalSourceView::last_used_at,
               "unix seconds of the most recent report; 0 means it has never reported"),
        F::req("last_used_human", &signalSourceView::last_used_human, "the same instant relative to now, or 'never'"),
        F::req("curl_snippet", &signalSourceView::curl_snippet,
               "paste-ready minimal report; replace the key and the text. Empty when report_url is not a plain "
               "http(s) URL that is safe to paste into a shell, or is withheld in read-only mode"),
        F::req("integration_tip", &signalSourceView::integration_tip,
               "one-line reminder of how to install the URL safely"));
  }
};

// The "signal" input every tool that takes a reference describes the same
// way.
inline constexpr const char* kSignalRefText = "the signal's key or opaque id, from signal_list";

// The input of the tools that take only a reference.
struct signalRefIn {
  std::string signal;
  static auto jsonFields() {
    return std::make_tuple(jsonio::Fields<signalRefIn>::req("signal", &signalRefIn::signal, kSignalRefText));
  }
};

signalView signalRowAt(TimePoint now, const apiclient::Signal& s);
// "ip=203.0.113.9 attempts=412 (+2 more)": at most four members, sorted by
// name, at most 200 bytes (cut at a character boundary, then "...");
// empty for anything but an object with members.
std::string payloadPreview(const jsonio::Raw& payload);
signalSourceView signalSourceViewOf(const call& cl, const apiclient::SignalSource& s);

// The signal a key or an id names: the key first, then the id. A reference
// that names nothing is this tool's argument error; any other failure
// (credentials, an outage) is its classified Console error.
apiclient::Signal resolveSignal(const call& cl, std::string_view ref);

// Whether a trimmed, lower-cased word is in the closed vocabulary.
bool isSignalSeverity(std::string_view s);
bool isSignalState(std::string_view s);

// The payload as an object, when it is one.
std::optional<std::map<std::string, jsonio::Raw>> payloadObject(const jsonio::Raw& payload);

}  // namespace mcpserver
