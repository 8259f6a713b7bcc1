// The account's signals as the Console keeps them: one record per key that
// opens, folds repeats, resolves (by hand or after its silence window) and
// reopens in numbered episodes, with a log of its state changes; the
// sources whose capability URLs report into it; and the notifications the
// account was sent, so tests can see who was told what.
//
// Time is always passed in (the account's clock), so a test drives expiry
// by moving that clock, never by waiting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/signals.h"
#include "jsonio/record.h"

namespace devconsole {

inline constexpr int64_t kSignalDefaultTTL = 3600;
inline constexpr const char* kSignalDefaultSeverity = "warning";

struct StoredSignal {
  apiclient::Signal Record;
  std::vector<apiclient::SignalEvent> Events;  // oldest first
  static auto jsonFields() {
    using F = jsonio::Fields<StoredSignal>;
    return std::make_tuple(F::req("signal", &StoredSignal::Record), F::req("events", &StoredSignal::Events));
  }
};

struct StoredSource {
  std::string Name;
  std::string Secret;  // the capability: the last segment of its report URL
  int64_t CreatedAt = 0, LastUsedAt = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<StoredSource>;
    return std::make_tuple(F::req("name", &StoredSource::Name), F::req("secret", &StoredSource::Secret),
                           F::req("created_at", &StoredSource::CreatedAt),
                           F::req("last_used_at", &StoredSource::LastUsedAt));
  }
};

// One notification sent to the account: opened, reopened, resolved or
// auto_resolved.
struct SignalNotice {
  int64_t TS = 0;
  std::string Key, Kind, Severity;
  static auto jsonFields() {
    using F = jsonio::Fields<SignalNotice>;
    return std::make_tuple(F::req("ts", &SignalNotice::TS), F::req("key", &SignalNotice::Key),
                           F::req("kind", &SignalNotice::Kind), F::req("severity", &SignalNotice::Severity));
  }
};

class SignalBook {
public:
  std::vector<StoredSignal> Signals;  // in creation order
  std::vector<StoredSource> Sources;
  std::vector<SignalNotice> Notices;  // oldest first

  static auto jsonFields() {
    using F = jsonio::Fields<SignalBook>;
    return std::make_tuple(F::req("signals", &SignalBook::Signals), F::req("sources", &SignalBook::Sources),
                           F::omit("notices", &SignalBook::Notices));
  }

  // Closes every open signal whose silence window ended by now, as of the
  // moment it ended.
  void expire(int64_t now);

  // The operations below refuse what the Console refuses (a bad key,
  // severity, state or ttl; an unknown id or name) the way the server's
  // handlers do, and the server answers with the Console's error envelope.

  // One occurrence under in.Key from a source ("" for the API).
  apiclient::SignalReport report(const apiclient::SignalInput& in, const std::string& source, int64_t now);
  // Most recently active first; limit <= 0 means the default page size.
  apiclient::SignalPage list(const apiclient::SignalFilter& f) const;
  // nullptr when no signal has that id.
  const StoredSignal* find(std::string_view id) const;
  // The record and its log, newest first.
  apiclient::SignalDetail detail(std::string_view id) const;
  apiclient::SignalResolved resolve(std::string_view id, int64_t now);
  apiclient::Signal update(std::string_view id, const apiclient::SignalPatch& p);
  void remove(std::string_view id);

  // The source with that report secret, or nullptr.
  StoredSource* sourceBySecret(std::string_view secret);
  StoredSource& addSource(const std::string& name, int64_t now);
  // Revokes a source; the signals it reported are kept and stop naming it.
  void removeSource(const std::string& name);

private:
  StoredSignal& mustFind(std::string_view id);
  void notify(const apiclient::Signal& s, const char* kind, int64_t at);
};

// Lowercase letters, digits, "-" and "_", 1 to 64 characters: the rule for
// signal keys and source names.
bool signalName(std::string_view s);

}  // namespace devconsole
