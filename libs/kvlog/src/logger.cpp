/*
 * Turns log calls into key=value lines and writes them to a stream or a file descriptor. A call is
 * first checked against the minimum level, then the whole line is built in memory: time, level,
 * message, attributes rendered earlier by with(), and the call's own attributes. The finished line
 * goes to the sink, which copies of a logger share and whose mutex covers only the writing. Text
 * of any origin passes through the same quoting test.
 */
#include "kvlog/logger.h"

#include <cerrno>
#include <ctime>
#include <mutex>
#include <ostream>
#include <unistd.h>

#include "flags/values.h"
#include "strs/strs.h"

namespace kvlog {

const char* levelName(Level l) {
  switch (l) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  // Reached only for a number cast to Level that matches no enumerator.
  return "INFO";
}

namespace {

bool unicodeSpace(char32_t r) {
  return r == 0x85 || r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 ||
         r == 0x202F || r == 0x205F || r == 0x3000;
}

void appendText(std::string& out, std::string_view s) {
  if (needsQuoting(s)) {
    out += strs::quote(s);
  } else {
    out += s;
  }
}

}  // namespace

bool needsQuoting(std::string_view s) {
  // Without quotes an empty value would leave nothing after the "=", and an empty key nothing
  // before it.
  if (s.empty()) return true;
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      // A backslash alone is left as it is; DEL is a control character.
      if (b == ' ' || b == '=' || b == '"' || b < 0x20 || b == 0x7F) return true;
      ++i;
      continue;
    }
    size_t len = 1;
    const char32_t r = strs::decodeRune(s, i, &len);
    // A correctly encoded U+FFFD is quoted too, because the decoder's result does not tell it from
    // a bad byte.
    if (r == 0xFFFD || unicodeSpace(r)) return true;  // also every invalid byte
    // Non-printing runes are the ones the quoter escapes.
    std::string_view one = s.substr(i, len);
    // Quoting adds two quote characters, so a printable rune of 2 bytes comes back as 4. Any other
    // size means the rune was escaped.
    if (strs::quote(one).size() != one.size() + 2) return true;
    i += len;
  }
  return false;
}

void Value::appendTo(std::string& out) const {
  // std::visit picks the overload by the type held, so a type added to the variant needs its own
  // overload here.
  struct Render {
    std::string& out;
    void operator()(const std::string& s) const { appendText(out, s); }
    void operator()(int64_t n) const { out += std::to_string(n); }
    void operator()(uint64_t n) const { out += std::to_string(n); }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(double d) const { out += flags::formatFloat(d); }
    void operator()(std::chrono::nanoseconds d) const { out += flags::formatDuration(d); }
    void operator()(const errs::Error& e) const {
      if (e) {
        appendText(out, e.message());
      } else {
        out += "<nil>";
      }
    }
  };
  std::visit(Render{out}, v_);
}

std::string formatTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Floor rounds towards the past, also before 1970, which keeps the milliseconds within 0 to 999.
  // For -1 ms the second is -1 and the remainder 999, giving 23:59:59.999.
  const auto ms = floor<milliseconds>(t);
  const auto secs = floor<seconds>(ms);
  const int millis = static_cast<int>((ms - secs).count());
  const time_t tt = static_cast<time_t>(secs.time_since_epoch().count());
  struct tm tm {};
  localtime_r(&tt, &tm);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  std::string out(buf, static_cast<size_t>(n));
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    // The sign is taken off beforehand so that both divisions work on a positive number: -12600
    // seconds becomes 12600, then 3 hours and 210 % 60 = 30 minutes, shown as -03:30.
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, off / 60 % 60);
    out += buf;
  }
  return out;
}

// The constructors set either out or fd, and write() prefers out. Neither is owned: nothing here
// closes them.
struct Logger::Sink {
  std::mutex mu;
  std::ostream* out = nullptr;
  int fd = -1;

  void write(const std::string& line) {
    std::lock_guard lock(mu);
    if (out) {
      out->write(line.data(), static_cast<std::streamsize>(line.size()));
      out->flush();
      return;
    }
    // A write may take only part of the line, so the loop goes on from done, still under the lock.
    // An interrupted call is retried; any other failure drops the rest of the line.
    for (size_t done = 0; done < line.size();) {
      ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
};

Logger::Logger(std::ostream& out, Level min, Clock clock)
    : sink_(std::make_shared<Sink>()), min_(min), clock_(std::move(clock)) {
  sink_->out = &out;
}

Logger::Logger(int fd, Level min, Clock clock) : sink_(std::make_shared<Sink>()), min_(min), clock_(std::move(clock)) {
  sink_->fd = fd;
}

// The test for a sink also protects log(), which uses sink_ without a check of its own.
bool Logger::enabled(Level l) const { return sink_ && static_cast<int>(l) >= static_cast<int>(min_); }

namespace {

void appendAttrs(std::string& out, std::initializer_list<Attr> attrs) {
  for (const Attr& a : attrs) {
    out += ' ';
    appendText(out, a.key);
    out += '=';
    a.value.appendTo(out);
  }
}

}  // namespace

void Logger::log(Level l, std::string_view msg, std::initializer_list<Attr> attrs) const {
  if (!enabled(l)) return;
  std::string line = "time=";
  // The time is read before the lock is taken, so concurrent records can land slightly out of time
  // order, and a custom clock may be called from several threads at once.
  line += formatTime(clock_ ? clock_() : std::chrono::system_clock::now());
  line += " level=";
  line += levelName(l);
  line += " msg=";
  appendText(line, msg);
  line += context_;
  appendAttrs(line, attrs);
  line += '\n';
  sink_->write(line);
}

// The attributes are rendered once, here, and reused as text for each record. The copy has its own
// context, so the original logger is unchanged; repeated calls append in order and keep duplicate
// keys.
Logger Logger::with(std::initializer_list<Attr> attrs) const {
  Logger copy = *this;
  appendAttrs(copy.context_, attrs);
  return copy;
}

}  // namespace kvlog
