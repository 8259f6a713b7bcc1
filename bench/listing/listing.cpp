// The topology listings (`apps`, `daemons`, `proxy-ports`) over a large
// account (16,000 hosts, 160,000 apps, about 20 MB of JSON) against
// `curl -s -o /dev/null` fetching the same document (the wire speed itself):
// the ratio of their wall times, every side writing to /dev/null, and each
// command's peak memory as a ratio to the document's size. Rounds are
// interleaved so that a busy machine slows every side alike; medians count.
//
// HV_BENCH_BEFORE=/path/to/an/older/halvanectl runs that build's listings
// in the same rounds, so a change is measured against what it replaces.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../support/spawn.h"

namespace {

struct Side {
  std::string label;
  std::vector<std::string> argv;
  std::vector<double> seconds;
  long rssKiB = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string size = argc > 1 ? argv[1] : "hosts=16000,apps=160000";
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  char dir[] = "/tmp/bench-listing-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string token = "hvt_bench";
  int status = 0;
  {
    bench::Emulator console(DEVCONSOLE_BIN, dir, token, size);
    std::string url = console.url();
    if (url.empty()) {
      std::fprintf(stderr, "the emulator did not start\n");
      return 1;
    }
    std::string doc = std::string(dir) + "/topology.json", out = std::string(dir) + "/out.txt";
    std::vector<std::string> curl{"curl", "-s", "-o", "/dev/null", "-H", "Authorization: Bearer " + token,
                                  url + "/api/v1/topology"};
    std::vector<std::string> keep{"curl", "-s", "-H", "Authorization: Bearer " + token, url + "/api/v1/topology"};
    std::vector<std::string> env{"HALVANE_CONSOLE=" + url, "HALVANE_TOKEN=" + token, "HALVANE_NO_UPDATE_CHECK=1",
                                 "HALVANE_CONFIG_DIR=" + std::string(dir)};
    std::vector<Side> sides;
    const char* before = std::getenv("HV_BENCH_BEFORE");
    for (const char* cmd : {"apps", "daemons", "proxy-ports"}) {
      sides.push_back({cmd, {HALVANECTL_BIN, cmd}, {}, 0});
      if (before && *before) sides.push_back({std::string(cmd) + " (before)", {before, cmd}, {}, 0});
    }

    bench::runOnce(keep, env, doc.c_str());  // the document's size; warms every path
    for (const Side& s : sides) bench::runOnce(s.argv, env, out.c_str());
    std::vector<double> tc;
    long curlRss = 0;
    for (int i = 0; i < rounds && status == 0; ++i) {
      bench::Run c = bench::runOnce(curl, env, "/dev/null");
      tc.push_back(c.seconds);
      curlRss = std::max(curlRss, c.maxRssKiB);
      for (Side& s : sides) {
        bench::Run r = bench::runOnce(s.argv, env, "/dev/null");
        if (r.status != 0) {
          std::fprintf(stderr, "halvanectl %s failed\n", s.label.c_str());
          status = 1;
          break;
        }
        s.seconds.push_back(r.seconds);
        s.rssKiB = std::max(s.rssKiB, r.maxRssKiB);
      }
    }
    std::ifstream d(doc, std::ios::binary | std::ios::ate);
    double docBytes = static_cast<double>(d.tellg());
    if (status == 0) {
      std::printf("listing: %s, topology %.1f MB, median of %d interleaved rounds\n", size.c_str(), docBytes / 1e6,
                  rounds);
      std::printf("  %-24s %8.1f ms  peak %6.1f MB\n", "curl -s -o /dev/null", bench::median(tc) * 1000, curlRss / 1024.0);
      std::printf("  %-24s %8s     %8s %8s %8s\n", "halvanectl", "time", "ratio", "peak MB", "memory");
      for (const Side& s : sides) {
        double t = bench::median(s.seconds);
        std::printf("  %-24s %8.1f ms  %8.3f %8.1f %8.3f\n", s.label.c_str(), t * 1000, t / bench::median(tc),
                    s.rssKiB / 1024.0, s.rssKiB * 1024.0 / docBytes);
      }
      std::printf("  goals: time ratio <= 1.5 (daemons <= 1.3) against curl -s -o /dev/null, peak memory <= 1.5x the "
                  "document\n");
    }
    std::remove(doc.c_str());
    std::remove(out.c_str());
  }
  rmdir(dir);
  return status;
}
