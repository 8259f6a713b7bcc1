// Success answers to a change that lack what the command prints.
#pragma once

#include <initializer_list>
#include <utility>

namespace cli {

// A Console that answers a change with null or {} has not said what it did:
// printing blank fields as a success would hide that. Fails (exit status 1)
// with "the Console answered without "a" and "b" (a malformed answer)",
// naming every key whose flag is false, in order; does nothing when all
// are present.
void requireAnswer(std::initializer_list<std::pair<const char*, bool>> present);

}  // namespace cli
