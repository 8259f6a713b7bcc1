// Signals: conditions reported under a stable key, folded into one record
// per key that opens and resolves in episodes, and the write-only sources
// (capability URLs) that report them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonio/record.h"

namespace ctx {
class Context;
}

namespace apiclient {

class Client;

// The closed vocabularies, in the order messages list them.
inline const std::vector<std::string> signalSeverities{"info", "warning", "error", "critical"};
// "all" is a filter word only: a record's Status is open or resolved, so do not check a status
// against this list.
inline const std::vector<std::string> signalStates{"open", "resolved", "all"};

// The silence window that auto-resolves a signal, seconds.
inline constexpr int64_t kSignalTTLMin = 60;
// The product 30 * 24 * 3600. A TTL of 0 lies below the minimum and can therefore stand for "not
// given" in SignalInput.
inline constexpr int64_t kSignalTTLMax = 2592000;  // 30 days

// Members follow two life spans: Count, FirstSeen and OpenedAt describe the current episode,
// TotalCount and CreatedAt the whole record. After three reports, a resolve and two more reports,
// Count is 2 and TotalCount is 5, and Episode has gone up by one.
struct Signal {
  // Reports are matched to a record by Key, but the calls that read, resolve, update or delete one
  // take the ID; the two are both strings and easy to mix up.
  std::string ID, Key, Source, Group, Title, Severity, Status;
  int64_t Count = 0, TotalCount = 0, Episode = 0;
  int64_t FirstSeen = 0, LastSeen = 0, OpenedAt = 0, ResolvedAt = 0;
  int64_t TTL = 0, ResolvesAt = 0;
  std::string Detail;
  // Left undecoded so that the reporter's own structure passes through whatever its shape; code
  // that wants a value from it has to parse it.
  jsonio::Raw Payload;
  int64_t CreatedAt = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<Signal>;
    return std::make_tuple(
        F::req("id", &Signal::ID, "opaque identifier; carries no ordering"),
        F::req("key", &Signal::Key, "the caller-chosen name of the condition"),
        F::omit("source", &Signal::Source, "the source that reported it; empty when reported through the API"),
        F::omit("group", &Signal::Group, "display group; empty means ungrouped"),
        F::omit("title", &Signal::Title, "one-line summary"),
        F::req("severity", &Signal::Severity, "info, warning, error or critical"),
        F::req("status", &Signal::Status, "open or resolved"),
        F::req("count", &Signal::Count, "reports in the current episode"),
        F::req("total_count", &Signal::TotalCount, "reports over the record's whole life"),
        F::req("episode", &Signal::Episode, "increments each time a resolved signal is reported again"),
        F::req("first_seen", &Signal::FirstSeen, "when this episode began"),
        F::req("last_seen", &Signal::LastSeen, "the most recent report"),
        F::req("opened_at", &Signal::OpenedAt, "when the current episode opened"),
        F::omit("resolved_at", &Signal::ResolvedAt, "when it was resolved"),
        F::req("ttl", &Signal::TTL, "seconds of silence that auto-resolve it"),
        F::omit("resolves_at", &Signal::ResolvesAt, "when it auto-resolves if nothing more is reported"),
        F::omit("detail", &Signal::Detail, "longer text; the notification body"),
        F::omit("payload", &Signal::Payload, "the reporter's structured data, as received"),
        F::req("created_at", &Signal::CreatedAt, "when the record was created"));
  }
};

// One state change: opened, reopened, resolved or auto_resolved.
struct SignalEvent {
  int64_t TS = 0;
  std::string Kind;
  // Count is frozen at the moment of the event, so it can be lower than the signal's present
  // Count. Compare counts only between events of the same Episode, because counting starts afresh
  // with each one.
  int64_t Episode = 0, Count = 0;
  std::string Detail;
  jsonio::Raw Payload;
  static auto jsonFields() {
    using F = jsonio::Fields<SignalEvent>;
    return std::make_tuple(F::req("ts", &SignalEvent::TS, "when"),
                           F::req("kind", &SignalEvent::Kind, "opened, reopened, resolved or auto_resolved"),
                           F::req("episode", &SignalEvent::Episode),
                           F::req("count", &SignalEvent::Count, "occurrences the episode had seen at that moment"),
                           F::omit("detail", &SignalEvent::Detail), F::omit("payload", &SignalEvent::Payload));
  }
};

struct SignalDetail {
  // The type is qualified because the member of the same name hides it within the struct.
  apiclient::Signal Signal;
  // The latest change is Events.front(), once the list is known not to be empty.
  std::vector<SignalEvent> Events;  // newest first
  static auto jsonFields() {
    using F = jsonio::Fields<SignalDetail>;
    return std::make_tuple(F::req("signal", &SignalDetail::Signal),
                           F::req("events", &SignalDetail::Events, "state changes, newest first"));
  }
};

struct SignalPage {
  std::vector<apiclient::Signal> Signals;  // most recently active first
  // To walk the pages, copy this into SignalFilter::Before and ask again. Stop at 0 before doing
  // so: a Before of 0 is left out of the query, so the walk would start again at the first page
  // and never end.
  int64_t NextBefore = 0;                  // cursor of the next, older page; 0 ends the walk
  // Not usable as the end of a filtered walk: with 40 signals of which 3 are open, a listing of
  // open ones yields 3 rows while Total stays 40.
  int64_t Total = 0;                       // every state, whatever the filter
  static auto jsonFields() {
    using F = jsonio::Fields<SignalPage>;
    return std::make_tuple(F::req("signals", &SignalPage::Signals),
                           F::omit("next_before", &SignalPage::NextBefore, "cursor of the next, older page"),
                           F::req("total", &SignalPage::Total, "signals in every state, whatever the filter"));
  }
};

struct SignalReport {
  apiclient::Signal Signal;
  // Opened is false when the report was folded into an episode already open. The two flags are
  // separate answers, so do not infer one from the other.
  bool Opened = false, Notified = false;
  static auto jsonFields() {
    using F = jsonio::Fields<SignalReport>;
    return std::make_tuple(F::req("signal", &SignalReport::Signal),
                           F::req("opened", &SignalReport::Opened, "this occurrence started an episode"),
                           F::req("notified", &SignalReport::Notified, "the account was notified by it"));
  }
};

struct SignalResolved {
  // Resolving twice is an ordinary answer rather than an error: the second call still returns the
  // signal, with this set to false.
  bool Changed = false;
  apiclient::Signal Signal;
  static auto jsonFields() {
    using F = jsonio::Fields<SignalResolved>;
    return std::make_tuple(F::req("changed", &SignalResolved::Changed, "false when it was already resolved"),
                           F::req("signal", &SignalResolved::Signal));
  }
};

// The body of a report.
struct SignalInput {
  // The type is an aggregate, so a caller can name just what it needs, as in SignalInput{.Key =
  // "disk", .TTL = 600}. Designators must follow the declaration order, so reordering members can
  // break such callers.
  std::string Key{}, Severity{}, Title{}, Detail{}, Group{};
  // Seconds, meant to lie between kSignalTTLMin and kSignalTTLMax; 0 leaves the member out of the
  // body.
  int64_t TTL = 0;
  jsonio::Raw Payload{};
  static auto jsonFields() {
    using F = jsonio::Fields<SignalInput>;
    return std::make_tuple(F::req("key", &SignalInput::Key), F::omit("severity", &SignalInput::Severity),
                           F::omit("title", &SignalInput::Title), F::omit("detail", &SignalInput::Detail),
                           F::omit("group", &SignalInput::Group), F::omit("ttl", &SignalInput::TTL),
                           F::omit("payload", &SignalInput::Payload));
  }
};

// The body of a retune: absent members are left alone; a present empty
// group removes the signal from its group.
struct SignalPatch {
  // The optional gives three cases: unset leaves the group alone, "" takes the signal out of its
  // group, "ops" moves it there. A plain string would merge the first two. An empty Severity that
  // is set is sent as well, so leave it unset to keep the present one.
  std::optional<std::string> Group, Severity;
  // Unset, not 0, means "keep the present window"; a 0 stored here counts as a value.
  std::optional<int64_t> TTL;
  static auto jsonFields() {
    using F = jsonio::Fields<SignalPatch>;
    return std::make_tuple(F::omit("group", &SignalPatch::Group), F::omit("severity", &SignalPatch::Severity),
                           F::omit("ttl", &SignalPatch::TTL));
  }
};

// The query of a listing; empty texts and non-positive numbers are left out.
struct SignalFilter {
  // An empty text means no filter, so this query cannot ask for ungrouped signals only. State
  // takes a word from signalStates, Severity one from signalSeverities.
  std::string State{}, Group{}, Severity{}, Key{};
  // Takes SignalPage::NextBefore of the page before; 0 asks for the first page.
  int64_t Before = 0;
  int64_t Limit = 0;
};

struct SignalSource {
  // Holding ReportURL is all it takes to report, so treat it as a credential and keep it out of
  // logs. For the condition "disk-full" the reporter uses the URL followed by "/disk-full".
  std::string Name, Address, ReportURL;
  int64_t CreatedAt = 0, LastUsedAt = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<SignalSource>;
    return std::make_tuple(F::req("name", &SignalSource::Name), F::req("address", &SignalSource::Address),
                           F::req("report_url", &SignalSource::ReportURL, "the capability URL; append /<key>"),
                           F::req("created_at", &SignalSource::CreatedAt),
                           F::req("last_used_at", &SignalSource::LastUsedAt, "0 when it has never reported"));
  }
};

// The path and query of a listing (exposed for the emulator's tests).
std::string signalsQuery(const SignalFilter& f);

class SignalsAPI {
public:
  // Keeps a pointer to the client without owning it, so the client must outlive this object and
  // any copy of it.
  explicit SignalsAPI(const Client& c) : c_(&c) {}

  // Returns a single page; following NextBefore to older pages is up to the caller.
  SignalPage Signals(const ctx::Context& c, const SignalFilter& f) const;
  // Declaring this method hides the type Signal for the rest of the class, which is why
  // UpdateSignal spells its result as apiclient::Signal.
  SignalDetail Signal(const ctx::Context& c, std::string_view id) const;
  // Takes no ID: the Key in the input decides which record the report is folded into, and the
  // result tells whether that started an episode.
  SignalReport SendSignal(const ctx::Context& c, const SignalInput& in) const;
  SignalResolved ResolveSignal(const ctx::Context& c, std::string_view id) const;
  // Only the members set in the patch change, so a caller need not read the signal first to
  // preserve the others.
  apiclient::Signal UpdateSignal(const ctx::Context& c, std::string_view id, const SignalPatch& p) const;
  void DeleteSignal(const ctx::Context& c, std::string_view id) const;
  std::vector<SignalSource> SignalSources(const ctx::Context& c) const;
  // The returned record carries the ReportURL that has to be handed to whatever will report
  // through this source.
  SignalSource CreateSignalSource(const ctx::Context& c, std::string_view name) const;
  // Sources are named by Name, not by Address or URL.
  void DeleteSignalSource(const ctx::Context& c, std::string_view name) const;

private:
  const Client* c_;
};

}  // namespace apiclient
