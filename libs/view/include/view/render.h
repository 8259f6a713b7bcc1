// The account's topology drawn as text: every host with its connection,
// apps, proxy ports and direct links, then the public routes. A pure
// function of the snapshot and the moment it is drawn for, so the same
// snapshot always draws the same text.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/topology.h"

namespace view {

using TimePoint = std::chrono::system_clock::time_point;

// What a line of the drawing is, for a screen that shows part of it.
enum class LineKind {
  Title,          // the header line with the counts and the clock
  Rule,           // the rule under it
  Host,           // a host's own line
  Entry,          // an app, port, link or note under a host
  RoutesGap,      // the blank line before the routes
  RoutesHeading,  // "public routes"
  Route,          // one route
  Other,          // anything else ("no daemons")
};

// One line: its bytes in the text, line feed (and any style closed after
// it) included, and the index of the host it belongs to (-1 for none; a
// route belongs to the host it leads to).
struct Line {
  size_t begin = 0, end = 0;
  int host = -1;
  LineKind kind = LineKind::Other;
};

// The whole drawing and its lines; the lines cover the text end to end.
struct Drawing {
  std::string text;
  std::vector<Line> lines;
  std::string_view line(size_t i) const { return std::string_view(text).substr(lines[i].begin, lines[i].end - lines[i].begin); }
};

Drawing Draw(bool color, std::string_view version, std::string_view domain, std::string_view generatedAt,
             const std::vector<apiclient::Daemon>& daemons, const std::vector<apiclient::Route>& routes,
             TimePoint now);
inline Drawing Draw(bool color, const apiclient::Topology& t, TimePoint now) {
  return Draw(color, t.Version, t.Domain, t.GeneratedAt, t.Daemons, t.Routes, now);
}

// The whole drawing, every line ending in a line feed. With color, each
// styled piece is wrapped in its ANSI SGR sequence and the reset; without,
// the text carries no escape sequence at all. now is what "up" and "seen
// ago" count from; the snapshot time is shown in the local time zone.
// domain is accepted for the record's sake and not shown.
std::string Render(bool color, std::string_view version, std::string_view domain, std::string_view generatedAt,
                   const std::vector<apiclient::Daemon>& daemons, const std::vector<apiclient::Route>& routes,
                   TimePoint now);

// The snapshot as a whole.
inline std::string Render(bool color, const apiclient::Topology& t, TimePoint now) {
  return Render(color, t.Version, t.Domain, t.GeneratedAt, t.Daemons, t.Routes, now);
}

// Whole seconds as hours, minutes and seconds, leading zero units dropped
// and every later one kept: 0s, 45s, 3m0s, 1h0m5s, -2m3s.
std::string formatSeconds(int64_t seconds);

}  // namespace view
