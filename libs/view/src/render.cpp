#include "view/render.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "strs/escape.h"
#include "strs/strs.h"
#include "timefmt/timefmt.h"

namespace view {

namespace {

constexpr std::string_view kBold = "\x1b[1m", kDim = "\x1b[2m", kGreen = "\x1b[32m", kRed = "\x1b[31m",
                           kYellow = "\x1b[33m", kCyan = "\x1b[36m", kReset = "\x1b[0m";

// Text from the Console (names, addresses, versions, routes) with every
// control character shown as a visible escape, as every other output shows
// it: a host name holding ESC ] 52 must not write the user's clipboard.
std::string esc(std::string_view s) { return strs::escapeControls(s); }

// Appends the drawing to one buffer; every styled piece goes through
// style(), so the colour switch is decided in one place. text() is for the
// drawing's own words; Console text goes through field(), styleField() and
// padded(), or esc() inside a formatted piece, so the only escape sequences
// that reach the terminal are the drawing's own styling.
class Canvas {
public:
  explicit Canvas(bool color) : color_(color) {}

  void text(std::string_view s) { out_.append(s.data(), s.size()); }
  void field(std::string_view s) { strs::appendEscapedControls(out_, s); }
  void style(std::string_view sgr, std::string_view s) {
    if (color_) text(sgr);
    text(s);
    if (color_) text(kReset);
  }
  void styleField(std::string_view sgr, std::string_view s) {
    if (color_) text(sgr);
    field(s);
    if (color_) text(kReset);
  }
  // Console text left-aligned in width characters (not bytes), counted as
  // shown; longer texts are not cut.
  void padded(std::string_view s, size_t width) {
    size_t from = out_.size();
    field(s);
    std::string_view shown(out_.data() + from, out_.size() - from);
    size_t chars = 0;
    for (size_t i = 0, len = 0; i < shown.size() && chars < width; i += len, ++chars) {
      strs::decodeRune(shown, i, &len);
    }
    if (chars < width) out_.append(width - chars, ' ');
  }
  template <class... A>
  void format(fmt::format_string<A...> f, A&&... args) {
    fmt::format_to(std::back_inserter(out_), f, std::forward<A>(args)...);
  }
  std::string take() { return std::move(out_); }
  void reserve(size_t n) { out_.reserve(n); }

private:
  bool color_;
  std::string out_;
};

std::optional<int64_t> unixSeconds(std::string_view rfc3339) {
  auto t = timefmt::parseRFC3339(rfc3339);
  if (!t) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count();
}

// hh:mm:ss of the snapshot in the local time zone; a time the Console did
// not write as RFC 3339 shows as unknown rather than as a made-up clock.
std::string localClock(std::string_view generatedAt) {
  auto s = unixSeconds(generatedAt);
  if (!s) return "--:--:--";
  time_t tt = static_cast<time_t>(*s);
  tm local{};
  if (!localtime_r(&tt, &local)) return "--:--:--";
  return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

// The time from an RFC 3339 stamp to now, rounded to whole seconds
// (halves away from zero); "?" when the stamp does not parse.
std::string since(std::string_view stamp, TimePoint now) {
  auto t = timefmt::parseRFC3339(stamp);
  if (!t) return "?";
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()) - t->time_since_epoch();
  int64_t n = us.count();
  int64_t secs = n >= 0 ? (n + 500000) / 1000000 : -((-n + 500000) / 1000000);
  return formatSeconds(secs);
}

void localAddress(Canvas& cv, const apiclient::App& a) {
  if (!a.LocalPath.empty()) return cv.field(a.LocalPath);
  if (a.LocalHost.find(':') != std::string::npos) return cv.format("[{}]:{}", esc(a.LocalHost), a.LocalPort);
  cv.format("{}:{}", esc(a.LocalHost), a.LocalPort);
}

void host(Canvas& cv, const apiclient::Daemon& d, TimePoint now) {
  if (d.Online()) {
    cv.style(kGreen, "●");
    cv.text(" ");
    cv.styleField(kBold, d.Name);
    cv.text("  ");
    cv.style(kDim, fmt::format("{} · up {} · seen {} ago", esc(d.RemoteAddr), since(d.ConnectedAt, now),
                               since(d.LastSeen, now)));
  } else {
    cv.style(kRed, "○");
    cv.text(" ");
    cv.styleField(kBold, d.Name);
    cv.text("  ");
    cv.style(kDim, "offline");
  }
  cv.text("\n");

  for (const auto& a : d.Apps) {
    cv.text("   app  ");
    cv.padded(a.Name, 12);
    cv.text(" ");
    cv.padded(a.Protocol, 5);
    cv.text(" ");
    localAddress(cv, a);
    if (!a.PublicHost.empty()) {
      cv.text("  ⇒ public ");
      cv.styleField(kCyan, a.PublicHost);
    }
    cv.text("\n");
  }

  // Sorted on a view of the ports: the snapshot itself stays as listed.
  std::vector<const apiclient::ProxyPort*> ports;
  ports.reserve(d.ProxyPorts.size());
  for (const auto& p : d.ProxyPorts) ports.push_back(&p);
  std::stable_sort(ports.begin(), ports.end(), [](auto* a, auto* b) { return a->Listen < b->Listen; });
  for (const auto* p : ports) {
    cv.text("   port ");
    cv.padded(p->Listen, 12);
    cv.text(" → ");
    cv.styleField(kCyan, p->Target);
    cv.text("  ");
    std::string bracket = "[" + (p->Source.empty() ? std::string("config") : esc(p->Source));
    if (p->Stats && (p->Stats->DirectFlows > 0 || p->Stats->RelayFlows > 0)) {
      bracket += fmt::format(" · {} direct / {} relay", p->Stats->DirectFlows, p->Stats->RelayFlows);
    }
    bracket += "]";
    cv.style(kDim, bracket);
    cv.text("\n");
  }

  for (const auto& l : d.Direct) {
    cv.text("   link ");
    cv.style(kGreen, "⇄ " + esc(l.Peer));
    cv.text(" ");
    cv.style(kDim, "direct · " + esc(l.Addr));
    cv.text("\n");
  }

  for (const auto& p : d.PendingAssigned) {
    cv.text("   port ");
    cv.padded(p.Listen, 12);
    cv.text(" → ");
    cv.field(p.Target);
    cv.text("  ");
    cv.style(kYellow, "[assigned, not bound]");
    cv.text("\n");
  }

  // Direct links are connections, not something the host offers.
  if (d.Apps.empty() && d.ProxyPorts.empty() && d.PendingAssigned.empty()) {
    cv.style(kDim, "   (nothing exported or proxied)\n");
  }
}

}  // namespace

std::string formatSeconds(int64_t seconds) {
  // Negative durations come from clocks that disagree; written the same
  // way behind a minus sign. The magnitude is taken unsigned so the
  // smallest 64-bit value does not overflow.
  uint64_t u = seconds < 0 ? 0 - static_cast<uint64_t>(seconds) : static_cast<uint64_t>(seconds);
  std::string sign = seconds < 0 ? "-" : "";
  uint64_t h = u / 3600, m = u / 60 % 60, s = u % 60;
  if (h > 0) return fmt::format("{}{}h{}m{}s", sign, h, m, s);
  if (m > 0) return fmt::format("{}{}m{}s", sign, m, s);
  return fmt::format("{}{}s", sign, s);
}

std::string Render(bool color, std::string_view version, std::string_view /*domain*/, std::string_view generatedAt,
                   const std::vector<apiclient::Daemon>& daemons, const std::vector<apiclient::Route>& routes,
                   TimePoint now) {
  Canvas cv(color);
  size_t lines = 4 + routes.size();
  for (const auto& d : daemons)
    lines += 2 + d.Apps.size() + d.ProxyPorts.size() + d.Direct.size() + d.PendingAssigned.size();
  cv.reserve(lines * 72);

  size_t online = std::count_if(daemons.begin(), daemons.end(), [](const auto& d) { return d.Online(); });
  cv.style(kBold, "Halvane Console");
  cv.format("  version {}   daemons {}/{} online   routes {}   ", esc(version), online, daemons.size(), routes.size());
  cv.style(kDim, localClock(generatedAt));
  cv.text("\n");
  std::string rule;
  for (int i = 0; i < 72; ++i) rule += "─";
  cv.text(rule);
  cv.text("\n");

  if (daemons.empty()) cv.style(kDim, "  no daemons\n");
  for (const auto& d : daemons) host(cv, d, now);

  if (!routes.empty()) {
    cv.text("\n");
    cv.style(kBold, "public routes");
    cv.text("\n");
    for (const auto& r : routes) {
      cv.text("   ");
      cv.styleField(kCyan, r.Host);
      cv.format(" → {}/{}\n", esc(r.Daemon), esc(r.App));
    }
  }
  return cv.take();
}

}  // namespace view
