// The topology view over a large account (5,000 hosts, 50,000 apps):
// - one frame of Render, in process, as a ratio to the default redraw
//   interval of one second (goal: under 0.01);
// - one whole draw, `halvanectl view -once` (fetch, decode, render, write),
//   as a ratio to `curl -s` fetching the same document (goal: at most 2.0).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/spawn.h"
#include "apiclient/topology.h"
#include "view/render.h"

// Takes an optional account size and round count. The process timings come first, and the last
// document curl saved then feeds the in-process Render timing, so both parts work on the same
// topology. The round count must be at least 1, because bench::median reads v[size / 2].
int main(int argc, char** argv) {
  std::string size = argc > 1 ? argv[1] : "hosts=5000,apps=50000";
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  char dir[] = "/tmp/bench-view-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string token = "hvt_bench";
  std::string doc = std::string(dir) + "/topology.json", out = std::string(dir) + "/view.txt";
  {
    // Lives in an inner block so that its destructor stops the emulator and deletes console.log
    // before the rmdir at the end, which needs an empty directory.
    bench::Emulator console(DEVCONSOLE_BIN, dir, token, size);
    if (console.url().empty()) {
      std::fprintf(stderr, "the emulator did not start\n");
      return 1;
    }
    std::vector<std::string> curl{"curl", "-s", "-H", "Authorization: Bearer " + token,
                                  console.url() + "/api/v1/topology"};
    std::vector<std::string> ours{HALVANECTL_BIN, "view", "-once"};
    std::vector<std::string> env{"HALVANE_CONSOLE=" + console.url(), "HALVANE_TOKEN=" + token,
                                 "HALVANE_NO_UPDATE_CHECK=1", "HALVANE_CONFIG_DIR=" + std::string(dir)};
    bench::runOnce(curl, env, doc.c_str());  // warm both paths
    bench::runOnce(ours, env, out.c_str());
    std::vector<double> tc, to;
    for (int i = 0; i < rounds; ++i) {
      // Both sides write to a real file, so each pays for its output, and alternating them spreads
      // machine noise over both.
      tc.push_back(bench::runOnce(curl, env, doc.c_str()).seconds);
      bench::Run r = bench::runOnce(ours, env, out.c_str());
      // This is the raw wait status, so a nonzero value covers death by a signal as well as a
      // failing exit code.
      if (r.status != 0) {
        std::fprintf(stderr, "halvanectl view -once failed\n");
        return 1;
      }
      to.push_back(r.seconds);
    }

    std::ifstream in(doc);
    std::stringstream ss;
    ss << in.rdbuf();
    apiclient::Topology topo;
    jsonio::decode(ss.str(), topo);
    // Taken once, so each frame is drawn from identical input.
    auto now = std::chrono::system_clock::now();
    size_t apps = 0, bytes = 0;
    for (const auto& d : topo.Daemons) apps += d.Apps.size();
    std::vector<double> tr;
    // At least ten samples: 5 rounds still give 10 frames, while 20 rounds give 20.
    for (int i = 0; i < std::max(rounds, 10); ++i) {
      auto t0 = std::chrono::steady_clock::now();
      std::string frame = view::Render(true, topo, now);
      tr.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      // The clock has already been read here, so freeing the frame is not timed.
      bytes = frame.size();
    }

    std::printf("view: %s (%zu hosts, %zu apps), topology %.1f MB, frame %.1f MB\n", size.c_str(), topo.Daemons.size(),
                apps, static_cast<double>(ss.str().size()) / 1e6, static_cast<double>(bytes) / 1e6);
    std::printf("  Render, one frame   %8.2f ms (median of %zu)\n", bench::median(tr) * 1000, tr.size());
    // The divisor is the interval in seconds: a median of 8 ms prints 0.0080.
    std::printf("  frame / interval    %8.4f (goal < 0.01)\n", bench::median(tr) / 1.0);
    std::printf("  curl -s             %8.1f ms (median of %d)\n", bench::median(tc) * 1000, rounds);
    std::printf("  halvanectl view -once %6.1f ms\n", bench::median(to) * 1000);
    std::printf("  draw / fetch        %8.3f (goal <= 2.0)\n", bench::median(to) / bench::median(tc));
  }
  std::remove(doc.c_str());
  std::remove(out.c_str());
  rmdir(dir);
  return 0;
}
