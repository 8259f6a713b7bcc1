// Throughput of Splice against a plain blocking copy loop on the same
// topology: producer -> socketpair -> relay -> socketpair -> consumer.
// The ratio of their median rates over interleaved runs is what to watch;
// the relay's extra cost is its poll-based waits and the second direction.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "netutil/socket.h"
#include "netutil/splice.h"

namespace {

constexpr size_t kChunk = 32 * 1024;

void pairOrDie(int fds[2]) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    std::perror("socketpair");
    std::exit(1);
  }
}

void writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) {
      std::perror("write");
      std::exit(1);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Sends total bytes into in, drains out; returns MiB/s through the relay.
template <class Relay>
double run(size_t total, Relay relay) {
  int in[2], out[2];
  pairOrDie(in);
  pairOrDie(out);
  auto t0 = std::chrono::steady_clock::now();
  std::thread producer([&] {
    std::vector<char> buf(kChunk, 'x');
    for (size_t sent = 0; sent < total; sent += kChunk) writeAll(in[0], buf.data(), std::min(kChunk, total - sent));
    ::shutdown(in[0], SHUT_WR);
  });
  std::thread consumer([&] {
    std::vector<char> buf(kChunk);
    size_t got = 0;
    while (ssize_t n = ::read(out[1], buf.data(), buf.size())) {
      if (n < 0) {
        std::perror("read");
        std::exit(1);
      }
      got += static_cast<size_t>(n);
    }
    if (got != total) {
      std::fprintf(stderr, "lost bytes: %zu of %zu\n", got, total);
      std::exit(1);
    }
    ::shutdown(out[1], SHUT_WR);
  });
  relay(in[1], out[0]);
  producer.join();
  consumer.join();
  auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ::close(in[0]);
  ::close(out[1]);
  return static_cast<double>(total) / (1 << 20) / secs;
}

void copyLoop(int from, int to) {
  std::vector<char> buf(kChunk);
  while (ssize_t n = ::read(from, buf.data(), buf.size())) {
    if (n < 0) break;
    writeAll(to, buf.data(), static_cast<size_t>(n));
  }
  ::close(from);
  ::close(to);
}

void splice(int from, int to) {
  netutil::Splice(std::make_shared<netutil::TCPConn>(from), std::make_shared<netutil::TCPConn>(to));
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  size_t total = size_t(256) << 20;
  run(total / 8, copyLoop);  // warm up
  run(total / 8, splice);
  std::vector<double> base, ours;
  for (int i = 0; i < runs; ++i) {
    base.push_back(run(total, copyLoop));
    ours.push_back(run(total, splice));
  }
  double b = median(base), o = median(ours);
  std::printf("splice: Splice %.0f MiB/s, copy loop %.0f MiB/s (medians of %d runs of %zu MiB)\n", o, b, runs,
              total >> 20);
  std::printf("splice: ratio Splice/copy %.2f\n", o / b);
}
