#pragma once

namespace cli {
// The version stamped at build time; "dev" for an unstamped build.
const char* version();
bool isDevBuild();
}  // namespace cli
