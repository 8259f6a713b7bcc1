/*
 * Declares the clean-up that runSelfUpdate calls right before its download.
 */
#pragma once

#include <string>

namespace selfupdate {

void removeStaleDownloads(const std::string& dir);

}  // namespace selfupdate
