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
