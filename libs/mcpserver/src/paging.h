// One way for every list tool to page: a limit, an opaque cursor that says
// where the previous page ended, and a byte budget, applied while the
// Console's records stream past, so no tool builds a whole big answer to
// cut a page from it. A listing that fits in one page is answered exactly
// as it always was; only a page of several carries total and next_cursor.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "jsonio/schema.h"
#include "tool.h"

namespace mcpserver {

// The most items one page holds, whatever limit asks for.
inline constexpr int64_t kMaxPageLimit = 1000;
// No result's JSON passes this, whatever the arguments.
inline constexpr size_t kMaxPageBytes = 256 * 1024;
// A page asked for without a limit stays under this.
inline constexpr size_t kDefaultPageBytes = 64 * 1024;

// The arguments every paged tool takes, beside its own (pageArgFields).
struct pageArgs {
  int64_t limit = 0;
  std::string cursor;
};

template <class T>
auto pageArgFields() {
  using F = jsonio::Fields<T>;
  // Descriptions and bounds are set by pagedSchema, which knows the tool's
  // default.
  return std::make_tuple(F::omit("limit", static_cast<int64_t T::*>(&T::limit)),
                         F::omit("cursor", static_cast<std::string T::*>(&T::cursor)));
}

// The keys a page of several adds to the result (pageOutFields); both are
// left out when the listing fits in one page.
struct pageKeys {
  int64_t total = 0;
  std::string next_cursor;
};

template <class T>
auto nextCursorField() {
  return jsonio::Fields<T>::omit(
      "next_cursor", static_cast<std::string T::*>(&T::next_cursor),
      "present when more items follow this page: pass it as cursor, with the same other arguments, for the next page");
}

template <class T>
auto pageOutFields() {
  using F = jsonio::Fields<T>;
  return std::make_tuple(F::omit("total", static_cast<int64_t T::*>(&T::total),
                                 "items across all pages; present only when this result is one page of several"),
                         nextCursorField<T>());
}

// The input schema s of a paged tool with limit and cursor described: limit
// 1-1000, defaultLimit when omitted.
nlohmann::json pagedSchema(nlohmann::json s, int64_t defaultLimit);
// The same where the default is not a count (whenOmitted: "the Console's
// page size").
nlohmann::json pagedSchema(nlohmann::json s, std::string_view whenOmitted);

// The sentence every paged tool's description carries.
extern const char* const kPageSentence;

// A list of records of type T kept as each one's compact JSON: written as
// the array of them, and described by T's schema.
template <class T>
struct pageItems {
  std::vector<std::string> json;
};

// Where the previous page ended: the last item it gave.
struct pagePos {
  std::string group;   // which list of the result it belongs to, for results with several
  int64_t index = -1;  // its place in that list (in the whole sorted list, for a sorted one); -1: none yet
  std::string key;     // its identity: the sort key of a sorted list
  int64_t before = 0;  // the Console's own cursor of the page it came from, where the Console pages
};

// One call's paging: its limit and byte budget, and the cursor it
// continues, checked against the tool and the arguments that choose the
// listing (filters: name and normalised value, the same on every page).
// A cursor that is malformed, belongs to another tool or was made with
// other filters is this tool's argument error.
class pager {
public:
  pager(const call& cl, const pageArgs& in, std::vector<std::pair<std::string, std::string>> filters,
        int64_t defaultLimit);

  size_t limit() const { return limit_; }
  // Bytes the page's items may take: the result's budget less room for
  // the rest of the result.
  size_t itemBudget() const { return budget_ - kEnvelopeBytes; }
  // The ceiling one item may reach when it alone fills a page.
  size_t itemCeiling() const { return kMaxPageBytes - kEnvelopeBytes; }
  const std::optional<pagePos>& from() const { return from_; }
  std::string cursorAt(const pagePos& p) const;
  const call& cl() const { return cl_; }

  // The argument error of a cursor whose listing moved under it: what
  // says which item is no longer where the cursor left it.
  [[noreturn]] void changed(std::string_view what) const;

private:
  // What a result holds besides its items: keys, summary, steps, warnings.
  static constexpr size_t kEnvelopeBytes = 8 * 1024;
  const call& cl_;
  nlohmann::json filters_;
  size_t limit_ = 0;
  size_t budget_ = 0;
  std::optional<pagePos> from_;
};

// The page a listing came to.
struct pageResult {
  std::vector<std::vector<std::string>> items;  // per list of the result, the JSON of each item given
  int64_t total = 0;                            // items of every list, on every page
  int64_t first = 0;                            // place of the page's first item in the whole listing
  std::string next;                             // the next page's cursor; empty on the last page
  bool whole = true;                            // the listing fits this one page: no paging keys
  size_t given = 0;                             // items on this page (items may be moved out)

  // total, or 0 for a whole listing (which leaves the key out).
  int64_t totalKey() const { return whole ? 0 : total; }
};

// A listing in the Console's order, made of one list or of several given
// one after the other (service_list's apps, then exports, ...). Every item
// is counted; those from the cursor on are kept until the page is full.
// Items of each list must be offered in order; lists may interleave.
class orderedPage {
public:
  // For a list the Console pages itself (signal_list): before is the
  // Console's cursor of the page being read, which the cursors made here
  // carry, and maxItems replaces the limit, which the Console applied.
  orderedPage(const pager& p, std::vector<std::string> groups, int64_t before = 0, size_t maxItems = 0);
  // The next item of list g, identified by key: true when the page may
  // hold it. The caller then hands its JSON to keep(g, ...), now or after
  // the listing was read, in the order the items were offered.
  bool offer(size_t g, std::string_view key);
  void keep(size_t g, std::string json);
  // The page. A listing that moved under the cursor is the argument error
  // of pager::changed.
  pageResult finish();
  // Items list g holds in all, on every page.
  int64_t seen(size_t g) const { return groups_[g].seen; }

private:
  struct group {
    std::string name;
    int64_t seen = 0;
    int64_t start = -1;  // first index kept; -1 keeps none (a list before the cursor's)
    int64_t promised = 0;
    size_t bytes = 0;
    std::vector<std::string> keys, json;
  };
  const pager& p_;
  std::vector<group> groups_;
  size_t from_ = 0;  // the list the cursor points into
  bool matched_ = false;
  int64_t before_ = 0;
  size_t max_ = 0;
};

// A listing the tool sorts by a unique key (host_list by name): the page
// is the smallest keys after the cursor, chosen while the records stream
// past, so only the page's own items are ever held.
class sortedPage {
public:
  explicit sortedPage(const pager& p);
  // Counts an item; true when it comes after the cursor and may still make
  // the page, so it is worth building: the caller then hands its JSON to
  // keep().
  bool offer(std::string_view key);
  void keep(std::string key, std::string json);
  pageResult finish();

private:
  const pager& p_;
  int64_t seen_ = 0, before_ = 0;
  bool beyond_ = false;  // an item after the cursor did not make the page
  size_t bytes_ = 0;
  std::map<std::string, std::string> kept_;
};

// " Showing 100 of 2000." for a page of several (", from item 101" past the
// first); empty for a whole listing.
std::string showing(const pageResult& r);
// The step of a page with more after it: the call for the next page, and
// how to narrow the listing instead (narrow: "pass daemon for one host").
std::string pageStep(const call& cl, const pageResult& r, std::string_view narrow);

}  // namespace mcpserver

namespace jsonio {

template <class T>
struct Codec<mcpserver::pageItems<T>> {
  static void write(Writer& w, const mcpserver::pageItems<T>& v) {
    w.beginArray();
    for (const auto& j : v.json) w.raw(j);
    w.endArray();
  }
  static void read(Reader& r, mcpserver::pageItems<T>& v) {
    if (r.peek() != Kind::Array) detail::gotMismatch(r, "array");
    v.json.clear();
    r.beginArray();
    while (r.nextElement()) v.json.emplace_back(r.rawValue());
  }
  static bool empty(const mcpserver::pageItems<T>& v) { return v.json.empty(); }
};

template <class T>
struct SchemaOf<mcpserver::pageItems<T>> {
  static nlohmann::json get(const SchemaOptions& o) { return SchemaOf<std::vector<T>>::get(o); }
};

}  // namespace jsonio
