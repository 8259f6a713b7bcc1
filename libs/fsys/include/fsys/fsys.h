// File-system and process-environment facilities with error values in the
// usual "op path: reason" form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "errs/error.h"

namespace fsys {

// Raised for a missing file, so callers can tell "absent" from "unreadable".
extern const errs::Error ErrNotExist;  // "file does not exist"

// "open /p: permission denied": the reason in lower case as usual for
// system errors; matches ErrNotExist for ENOENT.
errs::Error osError(std::string_view op, std::string_view path, int err);

// Reads a whole file (at most limit bytes when given). Throws osError.
std::string readFile(const std::string& path, std::optional<size_t> limit = std::nullopt);
// Reads at most limit bytes from a descriptor until end of input.
std::string readFd(int fd, size_t limit);

// Creates dir and any missing parents with mode; existing ones keep theirs.
void mkdirAll(const std::string& dir, mode_t mode);

// Replaces path atomically: a temporary file "<prefix><random>" in the
// same directory (prefix defaults to "." + base name + "-"), given mode,
// written, synced, renamed over path. The temporary file is removed on
// every way out, so a failed write leaves the old file whole.
void writeFileAtomic(const std::string& path, std::string_view data, mode_t mode,
                     std::optional<std::string> tmpPrefix = std::nullopt);

// Deletes path; false when it did not exist.
bool removeFile(const std::string& path);

std::string joinPath(std::string_view a, std::string_view b);
std::string baseName(std::string_view path);
std::string dirName(std::string_view path);

bool isCharDevice(int fd);

// An environment variable trimmed of surrounding white space ("" if unset).
std::string env(const char* name);

}  // namespace fsys
