// The daily update check's files and child: a stamp whose modification time
// is the schedule, a small log of what the background runs did, and the
// detached child that runs them.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace selfupdate {

using Getenv = std::function<std::string(const char* name)>;
using TimePoint = std::chrono::system_clock::time_point;

// HALVANE_CACHE_DIR, XDG_CACHE_HOME/halvane or HOME/.cache/halvane; throws
// "cannot locate a cache directory: HOME is unset".
std::string cacheDir(const Getenv& getenv);

// The stamp is missing or unreadable, 24 hours old or more, or more than a
// minute in the future (a clock that was set back).
bool updateCheckDue(const std::string& dir, TimePoint now);
void touchUpdateStamp(const std::string& dir, TimePoint now);
// Appends "<RFC 3339 UTC> <message on one line>" to update.log, starting
// the log over once it passes 64 KiB. Never fails visibly.
void appendUpdateLog(const std::string& dir, const std::string& message, TimePoint now);

// Starts exe with args in a new session, standard streams on /dev/null, and
// the environment env; nobody waits for it. Throws when it cannot start.
void spawnDetached(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env);

}  // namespace selfupdate
