// Making sockets: a TCP connection that a context can cut short, and bound
// or listening sockets for the local side.
#pragma once

#include <optional>
#include <string>

#include "ctx/context.h"
#include "osnet/addr.h"

namespace osnet {

// A connected, non-blocking TCP socket (TCP_NODELAY set) to addr
// ("host:port"; an empty host is this machine), trying each resolved
// address in turn. Failures read "dial tcp <address>: connect: ..."; when
// c ends first its error is raised as it is, and when limit (if any) runs
// out first the error is "dial tcp <address>: i/o timeout".
int dialTCP(const ctx::Context& c, const std::string& addr, std::optional<ctx::Clock::duration> limit = {});

// A bound (and for streams, listening) non-blocking socket for "listen
// <network> <addr>"; bound receives the address the system gave it. An
// empty host means every interface (IPv6 and IPv4), port 0 any free port.
int bindSocket(const std::string& network, const std::string& addr, int socktype, Addr& bound);

// The syntax checks of bindSocket alone (host:port form, the port's range),
// with the same errors: a listen address can be refused before anything
// else is set up for it.
void checkListenAddr(const std::string& network, const std::string& addr);

// Lifts the soft limit on open descriptors to the hard one, as servers do:
// every relayed connection holds a few, and the usual soft limit of 1024
// is reached at a few hundred. Best effort: a refusal leaves it as it was.
void raiseFileLimit();

}  // namespace osnet
