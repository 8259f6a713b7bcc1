/*
 * Keeps the state behind an interactive terminal view: show() or showError() takes a drawing,
 * press() takes keys, and frame() gives one string per terminal row, which Painter compares with
 * the previous frame to send just the changes. layout() lists the visible drawing lines in shown_,
 * chosen by focus and filter. top_, firstRow_ and trailer_ are positions in that list, so a new
 * drawing, focus or filter needs layout() first and then restore() or scrollTo() to bring top_
 * back into range. anchor_ holds the scroll place as a host name and an offset, which lets it
 * outlive a rebuilt list.
 */
#include "view/screen.h"

#include <fmt/format.h>

#include <algorithm>

#include "strs/escape.h"
#include "strs/strs.h"

namespace view {

namespace {

constexpr std::string_view kDim = "\x1b[2m", kReset = "\x1b[0m";

// The legend is dim whatever the colour setting, as the old footer was:
// dim is emphasis, not colour. How to leave and how to learn the rest come
// first, so a narrow terminal still shows them.
const std::string kLegend = std::string(kDim) +
                            "q quit · ? keys · ↑↓ PgUp/PgDn scroll · / filter · f focus · p pause · r refresh" +
                            std::string(kReset);

// Takes the place of the scrolling lines in frame(), one row each; rows that do not fit a short
// terminal are dropped.
const char* const kHelp[] = {
    "  keys",
    "",
    "  ↑ ↓   k j       scroll a line",
    "  PgUp PgDn       scroll a page",
    "  Home End  g G   go to the top or the bottom",
    "  /               filter: hosts whose name, an app, a public hostname or a route",
    "                  contains the text; Enter keeps it, Esc clears it",
    "  f  Enter        focus on the host at the top of the window; Esc goes back",
    "  p               pause or resume refreshing",
    "  r               refresh now",
    "  ctrl-z          suspend (fg brings the view back)",
    "  q  ctrl-c       quit",
    "",
    "  any key closes this help",
};

// Route lines carry a host index too, but they lie outside the host's own block, so they do not
// count here.
bool isHostLine(LineKind k) { return k == LineKind::Host || k == LineKind::Entry; }

// Removes one whole UTF-8 character: bytes of the form 10xxxxxx are continuations, so popping goes
// on until another kind of byte is gone. For "é" (C3 A9), A9 goes first and C3 ends the loop. An
// empty string stays as it is.
void popRune(std::string& s) {
  while (!s.empty()) {
    unsigned char c = static_cast<unsigned char>(s.back());
    s.pop_back();
    if ((c & 0xC0) != 0x80) return;
  }
}

}  // namespace

// Cuts a line to width cells, counting each decoded rune as one cell, and leaves out line feeds.
// With width 2, "\x1b[1mabcd\x1b[0m" becomes "\x1b[1mab\x1b[0m": the styling costs nothing, the
// cut comes at c, and the reset is added at the end.
std::string fit(std::string_view line, int width) {
  std::string out;
  out.reserve(line.size());
  int cells = 0;
  bool styled = false, cut = false;
  for (size_t i = 0; i < line.size();) {
    char c = line[i];
    if (c == '\n') {
      ++i;
      continue;
    }
    // Checked before the width, so a reset that follows the last fitting character is still copied
    // and does not count as a cut.
    if (c == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      // The drawing's own styling: copied whole, takes no room.
      size_t j = i + 2;
      while (j < line.size() && !(line[j] >= 0x40 && line[j] <= 0x7E)) ++j;
      // Steps past the final byte; for a sequence that never ends, j is already at the end of the
      // line and stays there.
      j = std::min(j + 1, line.size());
      out.append(line.substr(i, j - i));
      styled = true;
      i = j;
      continue;
    }
    if (cells == width) {
      cut = true;
      break;
    }
    size_t len = 0;
    strs::decodeRune(line, i, &len);
    // Guarantees progress: a zero length would loop on the same byte for ever.
    if (len == 0) len = 1;
    out.append(line.substr(i, len));
    ++cells;
    i += len;
  }
  // The cut may have dropped the line's own reset, and its style would then run on into whatever
  // is written next. A second reset after a closed style changes nothing.
  if (cut && styled) out.append(kReset);
  return out;
}

// Returns the bytes that turn the previous frame into this one, and an empty string when nothing
// changed. A different row count means there is no row-by-row match, so the screen is cleared and
// drawn afresh. Otherwise {"abc", "x"} followed by {"ab", "x"} rewrites row 1 alone; terminal rows
// count from 1, hence r + 1.
std::string Painter::paint(const std::vector<std::string>& rows) {
  std::string s;
  if (last_.size() != rows.size()) {
    s = "\x1b[H\x1b[2J";
    for (size_t r = 0; r < rows.size(); ++r) {
      if (rows[r].empty()) continue;
      s += fmt::format("\x1b[{};1H", r + 1);
      s += rows[r];
    }
  } else {
    for (size_t r = 0; r < rows.size(); ++r) {
      if (rows[r] == last_[r]) continue;
      s += fmt::format("\x1b[{};1H", r + 1);
      s += rows[r];
      // Erases what a longer old row left to the right; for a row that became empty this does all
      // the work.
      s += "\x1b[K";
    }
  }
  last_ = rows;
  return s;
}

// At least one row and one column: frame() computes rows_ - 1 unsigned, which would wrap at zero.
// The line list does not depend on the size, so restoring the scroll place is enough.
void Screen::resize(int rows, int cols) {
  rows_ = std::max(rows, 1);
  cols_ = std::max(cols, 1);
  restore();
}

// Line::host in the drawing must be an index into t.Daemons, since names_, haystacks_ and
// firstRow_ are all indexed by it. Focus, filter and anchor_ carry over from the previous
// snapshot.
void Screen::show(const apiclient::Topology& t, Drawing d) {
  error_.reset();
  drawing_ = std::move(d);
  names_.clear();
  haystacks_.clear();
  byName_.clear();
  names_.reserve(t.Daemons.size());
  haystacks_.reserve(t.Daemons.size());
  for (size_t i = 0; i < t.Daemons.size(); ++i) {
    const auto& h = t.Daemons[i];
    names_.push_back(h.Name);
    byName_.emplace(h.Name, static_cast<int>(i));
    // One text per host, its pieces apart by line feeds (which a filter,
    // typed on one line, never holds), so a match never spans two pieces.
    std::string hay = h.Name;
    for (const auto& a : h.Apps) {
      hay += "\n" + a.Name;
      if (!a.PublicHost.empty()) hay += "\n" + a.PublicHost;
    }
    // Lowercased here and in filterLower_, so matching ignores case without converting on each
    // search.
    haystacks_.push_back(strs::toLower(hay));
  }
  // A route is searchable through the host it leads to; one that names an unlisted daemon has no
  // host to join and is skipped.
  for (const auto& r : t.Routes) {
    auto it = byName_.find(r.Daemon);
    if (it == byName_.end()) continue;
    haystacks_[static_cast<size_t>(it->second)] += strs::toLower("\n" + r.Host + " → " + r.Daemon + "/" + r.App);
  }
  layout();
  restore();
}

// Replaces the drawing with the message and forgets the hosts. anchor_ is left alone, so unless
// the user scrolls meanwhile, the next show() returns to the same host.
void Screen::showError(std::string message) {
  error_ = std::move(message);
  Drawing d;
  // The message can carry the Console's own words.
  std::string text = "error: " + strs::escapeControls(*error_, "\n\t") + "\n";
  size_t from = 0;
  // The text ends in a line feed, so the loop covers all of it, and each range includes its own
  // line feed. "error: a\nb\n" gives 0 to 9 and 9 to 11.
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
    d.lines.push_back(Line{from, at + 1, -1, LineKind::Other});
    from = at + 1;
  }
  d.text = std::move(text);
  drawing_ = std::move(d);
  names_.clear();
  haystacks_.clear();
  byName_.clear();
  layout();
  restore();
}

// Focus takes precedence over the filter, and with neither set every valid host is selected. The
// range check also turns away the -1 of lines that belong to no host.
bool Screen::selected(int host) const {
  if (host < 0 || static_cast<size_t>(host) >= names_.size()) return false;
  if (!focus_.empty()) return names_[static_cast<size_t>(host)] == focus_;
  if (!filterLower_.empty()) return haystacks_[static_cast<size_t>(host)].find(filterLower_) != std::string::npos;
  return true;
}

// Rebuilds shown_ as indices into drawing_.lines, where -1 stands for the "no host matches" row.
// The leading title and rule lines are counted in pinned_ and stay out of the scrolling list.
void Screen::layout() {
  const auto& lines = drawing_.lines;
  pinned_ = 0;
  while (pinned_ < lines.size() && (lines[pinned_].kind == LineKind::Title || lines[pinned_].kind == LineKind::Rule))
    ++pinned_;
  bool narrowed = !focus_.empty() || !filterLower_.empty();
  matched_ = 0;
  if (!filterLower_.empty()) {
    for (const auto& h : haystacks_) matched_ += h.find(filterLower_) != std::string::npos;
  }
  // Counted ahead of the main pass because the gap and heading come before the routes and must
  // vanish when no route will follow them.
  size_t routes = 0;
  for (size_t i = pinned_; i < lines.size(); ++i) {
    if (lines[i].kind == LineKind::Route && (!narrowed || selected(lines[i].host))) ++routes;
  }
  shown_.clear();
  // -1 marks a host with no visible row, which restore() checks before using the position.
  firstRow_.assign(names_.size(), -1);
  trailer_ = -1;
  bool anyHost = false;
  for (size_t i = pinned_; i < lines.size(); ++i) {
    const Line& l = lines[i];
    switch (l.kind) {
      case LineKind::Host:
      case LineKind::Entry:
        if (!selected(l.host)) continue;
        if (l.kind == LineKind::Host) firstRow_[static_cast<size_t>(l.host)] = static_cast<long>(shown_.size());
        anyHost = true;
        break;
      case LineKind::RoutesGap:
        if (routes == 0) continue;
        if (narrowed && !anyHost) shown_.push_back(-1);
        trailer_ = static_cast<long>(shown_.size());
        break;
      case LineKind::RoutesHeading:
        if (routes == 0) continue;
        break;
      case LineKind::Route:
        if (narrowed && !selected(l.host)) continue;
        break;
      default:
        if (narrowed) continue;
        break;
    }
    shown_.push_back(static_cast<long>(i));
  }
  // With a routes section the message was already placed above it; this covers the list that has
  // none.
  if (narrowed && !anyHost && trailer_ < 0) shown_.push_back(-1);
}

std::string Screen::status() const {
  std::vector<std::string> parts;
  if (!focus_.empty()) parts.push_back("focus: " + strs::escapeControls(focus_));
  if (!filter_.empty() || prompt_) {
    parts.push_back(
        fmt::format("filter: {} ({} of {} hosts)", strs::escapeControls(filter_), matched_, names_.size()));
  }
  if (paused_) parts.push_back("paused");
  return strs::join(parts, "   ");
}

// Must agree with frame(), which gives a non-empty status one row of its own.
size_t Screen::headerRows() const { return pinned_ + (status().empty() ? 0 : 1); }

// Rows left for scrolling after the header and the legend. On 24 rows with two pinned lines and a
// status, 24 - (2 + 1 + 1) = 20; a terminal too small for the fixed rows gives 0 instead of
// wrapping.
size_t Screen::windowRows() const {
  size_t fixed = headerRows() + 1;
  return static_cast<size_t>(rows_) > fixed ? static_cast<size_t>(rows_) - fixed : 0;
}

size_t Screen::maxTop() const {
  size_t h = windowRows();
  return shown_.size() > h ? shown_.size() - h : 0;
}

// Signed, so that one line up from row 0 arrives as -1 and is clamped to 0. The place is
// remembered after clamping.
void Screen::scrollTo(long top) {
  top_ = static_cast<size_t>(std::clamp<long>(top, 0, static_cast<long>(maxTop())));
  remember();
}

// The window's place as the host at its top and how far into that host's
// lines, so a refresh that adds or drops lines above keeps it in place.
void Screen::remember() {
  anchor_ = {};
  if (top_ >= shown_.size()) return;
  long idx = shown_[top_];
  if (idx >= 0 && isHostLine(drawing_.lines[static_cast<size_t>(idx)].kind)) {
    int h = drawing_.lines[static_cast<size_t>(idx)].host;
    // A host starting at row 7 with the window at row 9 is kept as its name and offset 2.
    anchor_ = {names_[static_cast<size_t>(h)], top_ - static_cast<size_t>(firstRow_[static_cast<size_t>(h)])};
  } else if (trailer_ >= 0 && static_cast<long>(top_) >= trailer_) {
    anchor_ = {"", top_ - static_cast<size_t>(trailer_)};
  } else {
    anchor_ = {"", 0};
    anchor_.offset = top_;
  }
}

// Reads anchor_ without changing it, so a host missing from one snapshot gets its place back when
// it returns. Until then the old top_ is kept, within range.
void Screen::restore() {
  long top = static_cast<long>(top_);
  if (!anchor_.host.empty()) {
    auto it = byName_.find(anchor_.host);
    if (it != byName_.end() && firstRow_[static_cast<size_t>(it->second)] >= 0) {
      long first = firstRow_[static_cast<size_t>(it->second)];
      // If the host starts at row 5 with offset 3 but now has two lines, row 8 is not its own and
      // the loop walks back to row 6.
      top = first + static_cast<long>(anchor_.offset);
      // The host may have fewer lines than before: stay on its last one.
      while (top > first && (top >= static_cast<long>(shown_.size()) || shown_[static_cast<size_t>(top)] < 0 ||
                             drawing_.lines[static_cast<size_t>(shown_[static_cast<size_t>(top)])].host != it->second))
        --top;
    }
  } else if (trailer_ >= 0 && anchor_.offset > 0 && top >= trailer_) {
    top = trailer_ + static_cast<long>(anchor_.offset);
  }
  top_ = static_cast<size_t>(std::clamp<long>(top, 0, static_cast<long>(maxTop())));
}

// The host that focusing would pick: the first host line in the window, or the host of a route if
// that route is the very top row; -1 if there is none.
int Screen::topHost() const {
  size_t end = std::min(shown_.size(), top_ + std::max<size_t>(windowRows(), 1));
  for (size_t r = top_; r < end; ++r) {
    long idx = shown_[r];
    if (idx < 0) continue;
    const Line& l = drawing_.lines[static_cast<size_t>(idx)];
    if (l.host >= 0 && (isHostLine(l.kind) || r == top_)) return l.host;
  }
  return -1;
}

void Screen::focusTop() {
  if (!focus_.empty()) return;
  int h = topHost();
  if (h < 0) return;
  focus_ = names_[static_cast<size_t>(h)];
  // Saved before scrollTo(0) overwrites anchor_; Escape puts it back.
  unfocused_ = anchor_;
  layout();
  scrollTo(0);
}

Action Screen::press(const Key& k) {
  // Handled ahead of help and prompt, so these keys work in every mode.
  if (k.kind == KeyKind::CtrlC) return Action::Quit;
  if (k.kind == KeyKind::CtrlZ) return Action::Suspend;
  if (k.kind == KeyKind::CtrlL) return Action::Redraw;
  if (help_) {
    help_ = false;
    if (k == Key{KeyKind::Char, 'q'}) return Action::Quit;
    return Action::None;
  }
  long page = static_cast<long>(std::max<size_t>(windowRows(), 1));
  // Comes before the prompt, so the list can be scrolled while a filter is being typed.
  switch (k.kind) {
    case KeyKind::Up: scrollTo(static_cast<long>(top_) - 1); return Action::None;
    case KeyKind::Down: scrollTo(static_cast<long>(top_) + 1); return Action::None;
    case KeyKind::PageUp: scrollTo(static_cast<long>(top_) - page); return Action::None;
    case KeyKind::PageDown: scrollTo(static_cast<long>(top_) + page); return Action::None;
    case KeyKind::Home: scrollTo(0); return Action::None;
    case KeyKind::End: scrollTo(static_cast<long>(maxTop())); return Action::None;
    default: break;
  }
  auto refilter = [&] {
    filterLower_ = strs::toLower(filter_);
    layout();
    scrollTo(0);
  };
  if (prompt_) {
    switch (k.kind) {
      case KeyKind::Char:
        strs::appendRune(filter_, k.ch);
        refilter();
        break;
      case KeyKind::Backspace:
        popRune(filter_);
        refilter();
        break;
      case KeyKind::CtrlU:
        filter_.clear();
        refilter();
        break;
      case KeyKind::Enter:
        prompt_ = false;
        break;
      case KeyKind::Escape:
        prompt_ = false;
        filter_.clear();
        refilter();
        break;
      default:
        break;
    }
    return Action::None;
  }
  switch (k.kind) {
    case KeyKind::Enter:
      focusTop();
      return Action::None;
    case KeyKind::Escape:
      // Escape undoes one step at a time, focus before filter.
      if (!focus_.empty()) {
        focus_.clear();
        layout();
        anchor_ = unfocused_;
        restore();
      } else if (!filter_.empty()) {
        filter_.clear();
        filterLower_.clear();
        layout();
        restore();
      }
      return Action::None;
    case KeyKind::Char:
      switch (k.ch) {
        case 'q': return Action::Quit;
        case 'k': scrollTo(static_cast<long>(top_) - 1); return Action::None;
        case 'j': scrollTo(static_cast<long>(top_) + 1); return Action::None;
        case 'g': scrollTo(0); return Action::None;
        case 'G': scrollTo(static_cast<long>(maxTop())); return Action::None;
        case '/':
          prompt_ = true;
          layout();
          return Action::None;
        case 'f': focusTop(); return Action::None;
        case 'p':
          paused_ = !paused_;
          // The "paused" note can add or remove the status row, which changes the window height,
          // so top_ has to be clamped again.
          restore();
          return Action::Pause;
        case 'r': return Action::Refresh;
        case '?': help_ = true; return Action::None;
        default: return Action::None;
      }
    default:
      return Action::None;
  }
}

std::string Screen::lineText(long row) const {
  long idx = shown_[static_cast<size_t>(row)];
  if (idx >= 0) return fit(drawing_.line(static_cast<size_t>(idx)), cols_);
  std::string none = "  no host matches";
  return color_ ? std::string(kDim) + none + std::string(kReset) : none;
}

// Gives exactly rows_ rows: add() drops what does not fit above the last row, and the resize pads
// a short list with blanks, so the legend or prompt stays at the bottom.
std::vector<std::string> Screen::frame() const {
  std::vector<std::string> rows;
  rows.reserve(static_cast<size_t>(rows_));
  size_t last = static_cast<size_t>(rows_) - 1;  // the legend's row
  auto add = [&](std::string s) {
    if (rows.size() < last) rows.push_back(std::move(s));
  };
  std::string st = status();
  for (size_t i = 0; i < pinned_; ++i) {
    add(fit(drawing_.line(i), cols_));
    if (i == 0 && !st.empty()) add(fit(st, cols_));
  }
  if (pinned_ == 0 && !st.empty()) add(fit(st, cols_));
  if (help_) {
    for (const char* h : kHelp) add(fit(h, cols_));
  } else {
    size_t end = std::min(shown_.size(), top_ + windowRows());
    for (size_t r = top_; r < end; ++r) add(lineText(static_cast<long>(r)));
  }
  rows.resize(last);
  if (prompt_) {
    std::string cursor = color_ ? "\x1b[7m \x1b[0m" : "_";
    rows.push_back(fit("/" + strs::escapeControls(filter_) + cursor, cols_));
  } else {
    rows.push_back(fit(kLegend, cols_));
  }
  return rows;
}

}  // namespace view
