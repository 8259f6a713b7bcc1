#pragma once

#include <string>

namespace testkit {

// The whole file as bytes; empty when it does not exist, so a test can
// wait for a file to appear by reading it.
std::string slurp(const std::string& path);

}  // namespace testkit
