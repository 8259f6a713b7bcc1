// The pairs a port-forward command line names: a target and its local port
// each, as TARGET PORT [TARGET PORT]..., or the targets alone with -listen
// given once per target, in order.
#pragma once

#include <string>
#include <vector>

#include "forward/run.h"

namespace cli::portforward {

// words: the positional words (at least one); listens: the -listen values
// in the order given; udp: -udp. A local port is PORT (on 127.0.0.1) or
// HOST:PORT, either ending in /udp for a UDP pair; a -listen value is
// HOST:PORT, which may end in /udp too. With one -listen and two words the
// second word is ignored, as it always was. Throws the reason a line names
// no pairs.
std::vector<forward::Pair> readPairs(const std::vector<std::string>& words, const std::vector<std::string>& listens,
                                     bool udp);

}  // namespace cli::portforward
