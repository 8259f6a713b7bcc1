// The signal model: folding, episodes, expiry, the state-change log and
// the sources.
#include "devconsole/signals.h"

#include <fmt/core.h>

#include <algorithm>
#include <random>

#include "jsonio/reader.h"
#include "routes.h"
#include "strs/strs.h"

namespace devconsole {

namespace {

constexpr int64_t kDefaultPage = 50, kMaxPage = 500;

std::string randomHex32() {
  // Zero padding to 16 digits per draw keeps the result at exactly 32 characters, even when a draw
  // is small.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:016x}{:016x}", rng(), rng());
}

bool known(const std::vector<std::string>& words, const std::string& w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// Empty passes because reports and filters use it for "not given"; update refuses an empty
// severity itself before calling this.
void checkSeverity(const std::string& s) {
  if (!s.empty() && !known(apiclient::signalSeverities, s)) {
    refuse(400, "invalid_request",
           fmt::format("severity must be one of {}, not {}", strs::join(apiclient::signalSeverities, ", "), strs::quote(s)));
  }
}

void checkTTL(int64_t ttl) {
  if (ttl < apiclient::kSignalTTLMin || ttl > apiclient::kSignalTTLMax) {
    refuse(400, "invalid_request",
           fmt::format("ttl must be {} to {} seconds, not {}", apiclient::kSignalTTLMin, apiclient::kSignalTTLMax, ttl));
  }
}

// No payload at all is fine. Otherwise only the kind of the first value is asked for, and a reader
// failure leaves object false, so unreadable text ends in the same 400 as an array or a number.
void checkPayload(const jsonio::Raw& p) {
  if (p.text.empty()) return;
  bool object = false;
  try {
    jsonio::Reader r(p.text);
    object = r.peek() == jsonio::Kind::Object;
  } catch (const errs::Failure&) {
  }
  if (!object) refuse(400, "invalid_request", "payload must be a JSON object");
}

// Most recently active first; the order is total, so pages are stable.
bool moreRecent(const apiclient::Signal& a, const apiclient::Signal& b) {
  if (a.LastSeen != b.LastSeen) return a.LastSeen > b.LastSeen;
  if (a.CreatedAt != b.CreatedAt) return a.CreatedAt > b.CreatedAt;
  return a.ID < b.ID;
}

}  // namespace

// Both signal keys and source names go through this rule. The explicit ASCII ranges keep the
// result independent of the locale.
bool signalName(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; });
}

void SignalBook::notify(const apiclient::Signal& s, const char* kind, int64_t at) {
  Notices.push_back({at, s.Key, kind, s.Severity});
}

// Closes each open signal whose deadline is at or before now; a ResolvesAt of 0 means no deadline.
// The end is dated at the deadline, not at the sweep: last seen at 1000 with a ttl of 300 and
// swept at 5000, a signal is resolved as of 1300. list, detail, resolve and update do not sweep,
// so they work on the statuses they find.
void SignalBook::expire(int64_t now) {
  for (auto& st : Signals) {
    apiclient::Signal& s = st.Record;
    if (s.Status != "open" || s.ResolvesAt <= 0 || s.ResolvesAt > now) continue;
    s.Status = "resolved";
    // The deadline has to be copied before the next line clears it; the event and the notice then
    // use the copy.
    s.ResolvedAt = s.ResolvesAt;
    s.ResolvesAt = 0;
    st.Events.push_back({s.ResolvedAt, "auto_resolved", s.Episode, s.Count, "", {}});
    notify(s, "auto_resolved", s.ResolvedAt);
  }
}

// Every check runs before the first change, so a refused report leaves the book as it was.
// Sweeping before the lookup decides between extending and reopening: with a ttl of 300 and a last
// report at 1000, one at 1200 raises Count and moves the deadline to 1500, while one at 1400 finds
// the signal resolved at 1300 and opens the next episode.
apiclient::SignalReport SignalBook::report(const apiclient::SignalInput& in, const std::string& source, int64_t now) {
  if (!signalName(in.Key)) {
    refuse(400, "invalid_request",
           "key must be 1-64 lowercase letters, digits, hyphens or underscores, not " + strs::quote(in.Key));
  }
  checkSeverity(in.Severity);
  // Zero means "not given": a new signal then takes the default and a known one keeps its own ttl.
  if (in.TTL != 0) checkTTL(in.TTL);
  checkPayload(in.Payload);
  expire(now);

  auto it = std::find_if(Signals.begin(), Signals.end(), [&](const StoredSignal& st) { return st.Record.Key == in.Key; });
  apiclient::SignalReport out;
  if (it == Signals.end()) {
    StoredSignal st;
    apiclient::Signal& s = st.Record;
    // The new record is not in the book yet, so find compares the drawn ID only with those of
    // other signals.
    do {
      s.ID = randomHex32();
    } while (find(s.ID));
    s.Key = in.Key;
    s.Severity = in.Severity.empty() ? kSignalDefaultSeverity : in.Severity;
    s.TTL = in.TTL != 0 ? in.TTL : kSignalDefaultTTL;
    s.Episode = 1;
    s.CreatedAt = now;
    // Status is still empty here, which is how the code below tells "opened" from "reopened".
    // push_back may move the whole vector, so the iterator is taken again afterwards.
    Signals.push_back(std::move(st));
    it = Signals.end() - 1;
  }
  StoredSignal& st = *it;
  apiclient::Signal& s = st.Record;
  bool opening = s.Status != "open";
  // What this report says replaces what earlier ones said; what it leaves
  // out stays.
  if (!in.Severity.empty()) s.Severity = in.Severity;
  if (in.TTL != 0) s.TTL = in.TTL;
  if (!in.Title.empty()) s.Title = in.Title;
  if (!in.Detail.empty()) s.Detail = in.Detail;
  if (!in.Group.empty()) s.Group = in.Group;
  if (!in.Payload.text.empty()) s.Payload = in.Payload;
  s.Source = source;
  s.TotalCount++;
  s.LastSeen = now;
  // Uses the ttl merged just above, so each report restarts the full waiting time, also for a
  // signal that is already open.
  s.ResolvesAt = now + s.TTL;
  if (opening) {
    const char* kind = s.Status.empty() ? "opened" : "reopened";
    // A new signal already has Episode 1; only a reopening moves it on. Count and FirstSeen
    // restart with the episode, while TotalCount and CreatedAt span all of them.
    if (!s.Status.empty()) s.Episode++;
    s.Status = "open";
    s.Count = 1;
    s.FirstSeen = s.OpenedAt = now;
    s.ResolvedAt = 0;
    // Only an opening leaves an event and a notice; repeats just raise the counts. The event holds
    // the detail and payload of this very report, not the merged ones in the record.
    st.Events.push_back({now, kind, s.Episode, s.Count, in.Detail, in.Payload});
    notify(s, kind, now);
  } else {
    s.Count++;
  }
  out.Signal = s;
  out.Opened = out.Notified = opening;
  return out;
}

apiclient::SignalPage SignalBook::list(const apiclient::SignalFilter& f) const {
  std::string state = f.State.empty() ? "open" : f.State;
  if (!known(apiclient::signalStates, state)) {
    refuse(400, "invalid_request", fmt::format("state must be one of {}, not {}", strs::join(apiclient::signalStates, ", "),
                                               strs::quote(f.State)));
  }
  checkSeverity(f.Severity);
  std::vector<const apiclient::Signal*> hits;
  for (const auto& st : Signals) {
    const apiclient::Signal& s = st.Record;
    if (state != "all" && s.Status != state) continue;
    if (!f.Group.empty() && s.Group != f.Group) continue;
    if (!f.Severity.empty() && s.Severity != f.Severity) continue;
    if (!f.Key.empty() && s.Key != f.Key) continue;
    // The bound is exclusive, so passing back NextBefore does not repeat the last signal of the
    // previous page.
    if (f.Before > 0 && s.LastSeen >= f.Before) continue;
    hits.push_back(&s);
  }
  std::sort(hits.begin(), hits.end(), [](const auto* a, const auto* b) { return moreRecent(*a, *b); });
  size_t limit = static_cast<size_t>(f.Limit > 0 ? std::min(f.Limit, kMaxPage) : kDefaultPage);
  size_t cut = std::min(limit, hits.size());
  // With a limit of 2 and last-seen times 90, 80, 80, 70, the cut falls between the two 80s and
  // moves back to 1, so the next page starts with both. With 80, 80, 80, 70 there is nothing to
  // move back to, so the page grows to 3. The limit is at least 1, so cut - 1 is valid whenever
  // hits remain.
  if (cut < hits.size() && hits[cut - 1]->LastSeen == hits[cut]->LastSeen) {
    // The cursor is a time: a page never ends inside a run of signals seen
    // in the same second, or the next page would skip the rest of the run.
    int64_t t = hits[cut]->LastSeen;
    size_t back = cut;
    while (back > 0 && hits[back - 1]->LastSeen == t) --back;
    if (back > 0) {
      cut = back;
    } else {
      while (cut < hits.size() && hits[cut]->LastSeen == t) ++cut;
    }
  }
  apiclient::SignalPage page;
  for (size_t i = 0; i < cut; ++i) page.Signals.push_back(*hits[i]);
  if (cut < hits.size()) page.NextBefore = hits[cut - 1]->LastSeen;
  // Counts everything stored, not just what matched the filter.
  page.Total = static_cast<int64_t>(Signals.size());
  return page;
}

// The pointer goes into the Signals vector, so adding or removing a signal can invalidate it.
const StoredSignal* SignalBook::find(std::string_view id) const {
  for (const auto& st : Signals) {
    if (st.Record.ID == id) return &st;
  }
  return nullptr;
}

StoredSignal& SignalBook::mustFind(std::string_view id) {
  for (auto& st : Signals) {
    if (st.Record.ID == id) return st;
  }
  refuse(404, "not_found", "no signal with id " + strs::quote(id));
}

apiclient::SignalDetail SignalBook::detail(std::string_view id) const {
  const StoredSignal* st = find(id);
  if (!st) refuse(404, "not_found", "no signal with id " + strs::quote(id));
  // Events are appended as they happen; reading them backwards returns the latest first.
  return {st->Record, {st->Events.rbegin(), st->Events.rend()}};
}

apiclient::SignalResolved SignalBook::resolve(std::string_view id, int64_t now) {
  StoredSignal& st = mustFind(id);
  apiclient::Signal& s = st.Record;
  // Resolving twice is not an error: the second call returns false with the record unchanged and
  // adds no event or notice.
  if (s.Status != "open") return {false, s};
  s.Status = "resolved";
  s.ResolvedAt = now;
  s.ResolvesAt = 0;
  st.Events.push_back({now, "resolved", s.Episode, s.Count, "", {}});
  notify(s, "resolved", now);
  return {true, s};
}

apiclient::Signal SignalBook::update(std::string_view id, const apiclient::SignalPatch& p) {
  if (p.Severity) {
    // checkSeverity lets an empty string through, so a patch that sets one has to be stopped here.
    if (p.Severity->empty()) refuse(400, "invalid_request", "severity must not be empty");
    checkSeverity(*p.Severity);
  }
  if (p.TTL) checkTTL(*p.TTL);
  StoredSignal& st = mustFind(id);
  apiclient::Signal& s = st.Record;
  // A retune: no count, state or notification changes. Only the moment an
  // open signal resolves by itself follows a new ttl.
  if (p.Group) s.Group = *p.Group;
  if (p.Severity) s.Severity = *p.Severity;
  if (p.TTL) {
    s.TTL = *p.TTL;
    // Counted from the last report, not from the patch. For a signal last seen at 1000, a ttl of
    // 60 set at 1200 gives 1060, which is already past, so the next sweep resolves it.
    if (s.Status == "open") s.ResolvesAt = s.LastSeen + s.TTL;
  }
  return s;
}

void SignalBook::remove(std::string_view id) {
  // Called only for its 404; the erase below would silently do nothing for an unknown id.
  mustFind(id);
  Signals.erase(std::remove_if(Signals.begin(), Signals.end(), [&](const StoredSignal& st) { return st.Record.ID == id; }),
                Signals.end());
}

// An empty secret matches no source, even one stored with an empty secret.
StoredSource* SignalBook::sourceBySecret(std::string_view secret) {
  for (auto& s : Sources) {
    if (!secret.empty() && s.Secret == secret) return &s;
  }
  return nullptr;
}

StoredSource& SignalBook::addSource(const std::string& name, int64_t now) {
  if (!signalName(name)) {
    refuse(400, "invalid_request",
           "name must be 1-64 lowercase letters, digits, hyphens or underscores, not " + strs::quote(name));
  }
  for (const auto& s : Sources) {
    // Signals refer to their source by name, so two sources may not share one.
    if (s.Name == name) refuse(409, "conflict", "a signal source named " + strs::quote(name) + " already exists");
  }
  std::string secret;
  do {
    secret = randomHex32() + randomHex32();
  } while (sourceBySecret(secret));
  Sources.push_back({name, secret, now, 0});
  return Sources.back();
}

void SignalBook::removeSource(const std::string& name) {
  auto it = std::find_if(Sources.begin(), Sources.end(), [&](const StoredSource& s) { return s.Name == name; });
  if (it == Sources.end()) refuse(404, "not_found", "no signal source named " + strs::quote(name));
  Sources.erase(it);
  // The signals outlive their source. Clearing the name keeps a later source of the same name from
  // appearing as their reporter.
  for (auto& st : Signals) {
    if (st.Record.Source == name) st.Record.Source.clear();
  }
}

}  // namespace devconsole
