// Text forms of the value kinds flags take, read and written exactly as Go's
// strconv and time packages do, so that numbers, booleans and durations mean
// the same on our command line as in the scripts and documents written for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace flags {

enum class NumStatus { Ok, Syntax, Range };

// Integers as strconv.ParseInt(s, 0, 64) / ParseUint(s, 0, 64): an optional
// sign (signed only), then decimal, 0x hex, 0o or 0b, or a leading 0 for
// octal; underscores only between digits (or after a base prefix). On Range
// the value is left unchanged.
NumStatus parseInt(std::string_view s, int64_t& out);
NumStatus parseUint(std::string_view s, uint64_t& out);
// strconv.ParseFloat(s, 64): decimal or hex (p exponent required) literals,
// "inf", "infinity", "nan" in any case. Overflow is Range; underflow rounds.
NumStatus parseFloat(std::string_view s, double& out);
// strconv.ParseBool: 1 t T true TRUE True, 0 f F false FALSE False.
std::optional<bool> parseBool(std::string_view s);

// strconv.FormatFloat(f, 'g', -1, 64): the shortest text that reads back
// exactly; exponent form for magnitudes below 1e-4 or from 1e6 up; "+Inf",
// "-Inf", "NaN".
std::string formatFloat(double f);

// time.Duration.String: "1h0m0s", "1.5s", "2ms", "0s", "-3µs".
std::string formatDuration(std::chrono::nanoseconds d);
// time.ParseDuration: signed sequence of decimal numbers with optional
// fraction and a unit (ns, us, µs, μs, ms, s, m, h), or "0".
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view s);

}  // namespace flags
