/*
 * Cuts a tool's listing into pages and makes the cursors that join them. A pager is built first:
 * it turns the call's limit into an item count and a byte budget, and decodes the cursor into the
 * position where the last page ended. An orderedPage or sortedPage then reads that position by
 * reference, so the pager, and the call it refers to, must outlive it. The caller runs offer for
 * each record and keep for those accepted, then calls finish once, which moves the JSON out and
 * encodes the next position through pager::cursorAt.
 */
#include "paging.h"

#include <fmt/core.h>

#include <array>

#include "strs/strs.h"

namespace mcpserver {

using nlohmann::json;

// Starts with a space so that it can be appended straight to a description. The extern declaration
// in the header gives this const external linkage, which a namespace-scope const lacks by default.
const char* const kPageSentence =
    " A long listing comes one page at a time: such a result carries total and next_cursor, and the same call with "
    "cursor set to next_cursor continues it (limit sets the page size).";

namespace {

// Cursors are base64url without padding: safe in any JSON string and in a
// shell, and plainly not meant to be read.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string base64url(std::string_view in) {
  std::string out;
  // Rounds up to the padded length, so it is an upper bound: 4 bytes reserve 8 characters and fill
  // 6.
  out.reserve((in.size() + 2) / 3 * 4);
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    // Old bits shifted out at the top of acc were already written, so unsigned wraparound loses
    // nothing.
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  // The last 2 or 4 bits are filled up with zeros on the right. The single byte 0x4D gives 010011,
  // then 01 widened to 010000: values 19 and 16, written "TQ".
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

std::optional<std::string> unbase64url(std::string_view in) {
  // Built once, on first use; -1 marks every byte outside the alphabet, the padding sign "="
  // included.
  static const std::array<int8_t, 256> value = [] {
    std::array<int8_t, 256> v{};
    v.fill(-1);
    for (size_t i = 0; i < kAlphabet.size(); ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return v;
  }();
  // One character beyond a multiple of four carries only 6 bits, too few for a byte, so no encoder
  // output has this length.
  if (in.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    int8_t d = value[c];
    if (d < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(d);
    bits += 6;
    // One test is enough: at most 6 bits wait from before, so adding 6 gives at most 12 and never
    // a second byte.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Leftover bits are padding, and must be zero in a cursor we wrote.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string describeFilters(const json& f) {
  std::vector<std::string> parts;
  // A cursor's args come from the client and may hold values that are not strings; those are shown
  // as their JSON text, since get<std::string> would throw on them.
  for (const auto& [k, v] : f.items()) parts.push_back(k + "=" + strs::quote(v.is_string() ? v.get<std::string>() : v.dump()));
  return parts.empty() ? "no arguments" : strs::join(parts, ", ");
}

}  // namespace

nlohmann::json pagedSchema(nlohmann::json s, int64_t defaultLimit) {
  return pagedSchema(std::move(s), fmt::format("up to {}", defaultLimit));
}

nlohmann::json pagedSchema(nlohmann::json s, std::string_view whenOmitted) {
  // Replaces any limit or cursor entry the schema already had, and creates properties if it is
  // absent.
  s["properties"]["limit"] = {
      {"type", "integer"},
      {"minimum", 1},
      {"maximum", kMaxPageLimit},
      {"description",
       fmt::format("how many items to return, 1-{}; omit for {}. A page also ends before its result would pass "
                   "{} KB of JSON ({} KB when limit is omitted); next_cursor then continues it",
                   kMaxPageLimit, whenOmitted, kMaxPageBytes / 1024, kDefaultPageBytes / 1024)}};
  s["properties"]["cursor"] = {
      {"type", "string"},
      {"description",
       "the next_cursor of this tool's previous result, to continue the listing where that page ended; repeat the "
       "other arguments of that call (limit may change). Omit it to start from the first item"}};
  return s;
}

pager::pager(const call& cl, const pageArgs& in, std::vector<std::pair<std::string, std::string>> filters,
             int64_t defaultLimit)
    : cl_(cl), filters_(json::object()) {
  // As a JSON object the filters compare without regard to order, and a name given twice keeps its
  // last value.
  for (auto& [k, v] : filters) filters_[k] = std::move(v);
  // Zero is the field's default, so it means omitted. Only then does the smaller byte budget
  // apply; an explicit limit, even a small one, gets the full kMaxPageBytes.
  if (in.limit == 0) {
    limit_ = static_cast<size_t>(defaultLimit);
    budget_ = kDefaultPageBytes;
  } else if (in.limit < 1 || in.limit > kMaxPageLimit) {
    cl.fail(fmt::format("limit {} is out of range.", in.limit),
            fmt::format("pass limit between 1 and {}, or omit it for a page of up to {}", kMaxPageLimit, defaultLimit));
  } else {
    limit_ = static_cast<size_t>(in.limit);
    budget_ = kMaxPageBytes;
  }
  std::string_view text = strs::trim(in.cursor);
  // A blank cursor starts at the first item: from_ stays empty, which the page classes take as the
  // first page.
  if (text.empty()) return;
  auto malformed = [&] {
    cl.fail(fmt::format("cursor {} is not a next_cursor this server returned.", strs::quote(strs::cutUTF8(text, 64))),
            "pass next_cursor exactly as the previous result gave it, or omit cursor to start from the first item");
  };
  std::optional<std::string> raw = unbase64url(text);
  if (!raw) malformed();
  // With exceptions off, bad JSON parses to a discarded value, which is not an object. The
  // is_object test must stay first, because value() throws on anything else.
  json c = json::parse(*raw, nullptr, false);
  if (!c.is_object() || c.value("v", 0) != 1 || !c.contains("tool") || !c["tool"].is_string() || !c.contains("args") ||
      !c["args"].is_object() || !c.contains("i") || !c["i"].is_number_integer() || !c.contains("k") ||
      !c["k"].is_string() || (c.contains("g") && !c["g"].is_string()) ||
      (c.contains("b") && !c["b"].is_number_integer())) {
    malformed();
  }
  std::string tool = c["tool"].get<std::string>();
  // Tested before the arguments: another tool's filters would usually differ too, and the error
  // would then name the wrong cause.
  if (tool != cl.tool) {
    cl.fail(fmt::format("cursor belongs to {}, not {}.", tool, cl.tool),
            fmt::format("pass it to {} with the arguments that call had, or omit cursor to start {} from the first item",
                        tool, cl.tool));
  }
  if (c["args"] != filters_) {
    cl.fail(fmt::format("cursor continues a listing of {}, but this call asks for {}.", describeFilters(c["args"]),
                        describeFilters(filters_)),
            "repeat the arguments of the call that returned this cursor (only limit may change), or omit cursor to "
            "start over");
  }
  pagePos p;
  p.group = c.value("g", "");
  p.index = c["i"].get<int64_t>();
  p.key = c["k"].get<std::string>();
  p.before = c.value("b", int64_t(0));
  // Index -1 is the start of a Console page (before), no item given yet.
  if (p.index < -1 || p.before < 0 || (p.index < 0 && p.before == 0)) malformed();
  from_ = std::move(p);
}

// The keys g and b are left out when empty or zero, and the constructor reads them back as those
// defaults. Any other key added or renamed here must be matched there. The replace handler keeps
// dump from throwing on text that is not valid UTF-8.
std::string pager::cursorAt(const pagePos& p) const {
  json c = {{"v", 1}, {"tool", cl_.tool}, {"args", filters_}};
  if (!p.group.empty()) c["g"] = p.group;
  c["i"] = p.index;
  c["k"] = p.key;
  if (p.before > 0) c["b"] = p.before;
  return base64url(c.dump(-1, ' ', false, json::error_handler_t::replace));
}

void pager::changed(std::string_view what) const {
  cl_.fail(fmt::format("the listing changed since this cursor was made: {}, so continuing would skip or repeat items.",
                       what),
           fmt::format("call {} again without cursor to start over from the first item", cl_.tool));
}

namespace {

// One item too big for any page: the call fails, naming it and offering
// the cursor past it, so nothing is ever skipped without the agent asking.
[[noreturn]] void oversize(const pager& p, const std::string& key, size_t bytes, const pagePos& at) {
  // The position at is that of the oversize item itself, because a cursor resumes after the item
  // it names.
  errs::raise(render(
      p.cl().tool, "error",
      fmt::format("{} alone is {} bytes of JSON, more than one result may hold ({} bytes).", strs::quote(key), bytes,
                  kMaxPageBytes),
      fmt::format("narrow the call so that it is not listed, or call again with cursor {} to continue after it",
                  strs::quote(p.cursorAt(at)))));
}

}  // namespace

orderedPage::orderedPage(const pager& p, std::vector<std::string> groups, int64_t before, size_t maxItems)
    : p_(p), before_(before), max_(maxItems > 0 ? maxItems : p.limit()) {
  for (auto& name : groups) {
    groups_.emplace_back();
    groups_.back().name = std::move(name);
  }
  const auto& from = p.from();
  // Nothing needs to be found again when there is no cursor, or when its index of -1 names no
  // item.
  matched_ = !from || from->index < 0;
  if (from) {
    // The list count stands for "not found". A page of one list also accepts a cursor without a
    // group name.
    from_ = groups_.size();
    for (size_t g = 0; g < groups_.size(); ++g) {
      if (groups_[g].name == from->group || (groups_.size() == 1 && from->group.empty())) from_ = g;
    }
    if (from_ == groups_.size()) p.changed(fmt::format("it points into a list named {}", strs::quote(from->group)));
  }
  // With three lists and a cursor at index 4 of the second, the starts become -1, 5 and 0: the
  // first list is only counted, the second resumes after the cursor's item, the third is taken
  // from its beginning.
  for (size_t g = 0; g < groups_.size(); ++g) {
    if (!from || g > from_) {
      groups_[g].start = 0;
    } else if (g == from_) {
      groups_[g].start = from->index + 1;
    }
  }
}

// Counts the item before any test, so totals include those refused. A list that has become too
// short never reaches the cursor's index, which leaves matched_ false for finish to report.
bool orderedPage::offer(size_t g, std::string_view key) {
  group& gr = groups_[g];
  int64_t i = gr.seen++;
  const auto& from = p_.from();
  if (from && g == from_ && i == from->index) matched_ = key == from->key;
  if (gr.start < 0 || i < gr.start) return false;
  // Both figures only grow, so once a list refuses an item it refuses all later ones, and the kept
  // items are a run without gaps from start. The limits here are per list, and bytes counts only
  // what keep has received; finish applies them across lists.
  if (gr.promised >= static_cast<int64_t>(max_) || gr.bytes >= p_.itemBudget()) return false;
  gr.promised++;
  gr.keys.emplace_back(key);
  return true;
}

// Must be called once for each accepted offer, in the same order, since keys and json are matched
// by position. The extra byte is the comma between items.
void orderedPage::keep(size_t g, std::string json) {
  group& gr = groups_[g];
  gr.bytes += json.size() + 1;
  gr.json.push_back(std::move(json));
}

pageResult orderedPage::finish() {
  const auto& from = p_.from();
  if (!matched_) {
    p_.changed(fmt::format("the item the last page ended with, {}, is no longer where it was", strs::quote(from->key)));
  }
  pageResult r;
  r.items.resize(groups_.size());
  for (size_t g = 0; g < groups_.size(); ++g) {
    r.total += groups_[g].seen;
    // Lists before the cursor's count in full: with 10 items there and a cursor at index 4 of the
    // next list, first is 10 + 5 = 15.
    if (g < from_) r.first += groups_[g].seen;
  }
  if (from) r.first += from->index + 1;
  size_t count = 0, bytes = 0;
  bool cut = false;
  pagePos last;
  for (size_t g = from_; g < groups_.size() && !cut; ++g) {
    group& gr = groups_[g];
    for (size_t k = 0; k < gr.json.size(); ++k) {
      size_t size = gr.json[k].size() + 1;
      pagePos at{gr.name, gr.start + static_cast<int64_t>(k), gr.keys[k], before_};
      if (count == max_ || bytes + size > p_.itemBudget()) {
        if (count > 0) {
          cut = true;
          break;
        }
        // A first item may pass the page's budget and go out alone, up to the ceiling. Without a
        // limit the budget is 57344 bytes and the ceiling 253952, so an item of 100000 bytes is
        // still given.
        if (size > p_.itemCeiling()) oversize(p_, gr.keys[k], size - 1, at);
      }
      r.items[g].push_back(std::move(gr.json[k]));
      ++count;
      bytes += size;
      last = std::move(at);
    }
    // Items past those kept remain for a later page.
    if (!cut && gr.start >= 0 && gr.seen - gr.start > static_cast<int64_t>(gr.json.size())) cut = true;
  }
  if (cut && count > 0) r.next = p_.cursorAt(last);
  r.whole = !from && r.next.empty();
  r.given = count;
  return r;
}

sortedPage::sortedPage(const pager& p) : p_(p) {}

bool sortedPage::offer(std::string_view key) {
  ++seen_;
  const auto& from = p_.from();
  // Resumes by key order, not by position, so the cursor's own item may have vanished without an
  // error. Keys must compare here as they do in kept_.
  if (from && key <= from->key) {
    ++before_;
    return false;
  }
  // A full page can still take a smaller key: with limit 3 and a, c, e kept, f is refused, but b
  // is accepted and keep then drops e.
  if (!kept_.empty() && key > kept_.rbegin()->first &&
      (kept_.size() >= p_.limit() || bytes_ >= p_.itemBudget())) {
    beyond_ = true;
    return false;
  }
  return true;
}

// The key must not be kept already: a repeat would replace the JSON while bytes_ counted both.
void sortedPage::keep(std::string key, std::string json) {
  bytes_ += json.size() + 1;
  kept_.insert_or_assign(std::move(key), std::move(json));
  // The largest key goes while the page holds too many items, or too many
  // bytes with more than one item: every item before it stays ahead of it.
  while (kept_.size() > p_.limit() || (bytes_ > p_.itemBudget() && kept_.size() > 1)) {
    auto it = std::prev(kept_.end());
    bytes_ -= it->second.size() + 1;
    kept_.erase(it);
    beyond_ = true;
  }
}

pageResult sortedPage::finish() {
  pageResult r;
  r.total = seen_;
  r.first = before_;
  r.items.resize(1);
  // Only a lone item can exceed the budget here, as keep evicts while there are more. The 1 taken
  // off is its comma.
  if (kept_.size() == 1 && bytes_ - 1 > p_.itemCeiling()) {
    const auto& [key, json] = *kept_.begin();
    oversize(p_, key, json.size(), pagePos{"", before_, key});
  }
  std::string lastKey;
  for (auto& [key, json] : kept_) {
    r.items[0].push_back(std::move(json));
    lastKey = key;
  }
  r.given = kept_.size();
  if (beyond_ && !kept_.empty()) {
    // With 100 items before the page and 50 on it, the index is 149. Resuming uses only the key,
    // but the pager refuses a negative index.
    r.next = p_.cursorAt(pagePos{"", before_ + static_cast<int64_t>(kept_.size()) - 1, lastKey});
  }
  r.whole = !p_.from() && r.next.empty();
  return r;
}

std::string showing(const pageResult& r) {
  if (r.whole) return "";
  // An empty page has no first item to number, and a page from the start needs none.
  if (r.given == 0 || r.first == 0) return fmt::format(" Showing {} of {}.", r.given, r.total);
  return fmt::format(" Showing {} of {}, from item {}.", r.given, r.total, r.first + 1);
}

// Meant for a result whose next is set, as the cursor is quoted into the sentence unchecked.
std::string pageStep(const call& cl, const pageResult& r, std::string_view narrow) {
  std::string step = fmt::format("More items follow: for the next page call {} again with the same arguments and cursor {}",
                                 cl.tool, strs::quote(r.next));
  if (!narrow.empty()) step += fmt::format(", or narrow the call ({})", narrow);
  return step + ".";
}

}  // namespace mcpserver
