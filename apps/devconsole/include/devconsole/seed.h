// Accounts to serve: the demo account that exercises every listing, and
// synthetic ones sized for benchmarks.
#pragma once

#include <cstdint>
#include <string_view>

#include "devconsole/account.h"

namespace devconsole {

// The demo account of user "alice" (with users bob and carol), its times
// relative to now (Unix seconds; 0 = the wall clock). Its clock follows the
// wall clock, so hosts age as the emulator runs.
Account demoAccount(int64_t now);

struct GenerateSpec {
  int64_t hosts = 0, apps = 0;
  // Records of the other listings, none unless asked for: container ports
  // no app serves yet, exports, gateway publications, domain claims,
  // watchdogs, uptime monitors, signals, signal sources and folders.
  int64_t containers = 0, exports = 0, gateways = 0, domains = 0, watchdogs = 0, monitors = 0, signals = 0,
          sources = 0, folders = 0;
};

// Parses "hosts=5000,apps=50000" (and the other counts by their names).
// Throws errs::Failure on unknown keys or bad counts.
GenerateSpec parseGenerateSpec(std::string_view text);

// A synthetic account of user "bench": the hosts (two in three online) and
// the apps spread over them round-robin, with a few public hostnames and
// proxy ports in proportion, and the other records asked for spread over
// the hosts the same way. Deterministic for a given spec and now.
Account generatedAccount(const GenerateSpec& spec, int64_t now);

}  // namespace devconsole
