// Byte counts for people.
#pragma once

#include <cstdint>
#include <string>

namespace strs {

// In powers of 1024: "512 B", "1.5 KiB", "1.0 MiB" (one decimal, up to
// EiB); "" for zero and below.
std::string iecBytes(int64_t n);

}  // namespace strs
