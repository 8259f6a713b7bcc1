#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "errs/error.h"

namespace cli {

// Dispatches one command line (the arguments after the program's name).
// Returns the command's error; never prints it and never exits, except the
// flag sets of the exiting style, which throw flags::ExitRequest.
errs::Error run(const ctx::Context& c, const std::vector<std::string>& args, Streams io);

// The Console client every account command uses; a positive timeout
// replaces the client's per-request default.
std::shared_ptr<const apiclient::Client> newClient(const Environ& getenv = processEnviron(),
                                                   std::chrono::nanoseconds timeout = {});

}  // namespace cli
