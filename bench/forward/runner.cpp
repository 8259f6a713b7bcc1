// bench_forward_runner: the port-forward runner alone, the tunnel's whole
// code path of `halvanectl port-forward` after its two Console reads, so
// that an optimized tree can measure the tunnel without building the
// program around it (FWD_BENCH_RUNNER=1 in bench_forward).
//
// usage: bench_forward_runner <control host:port> <CA PEM file> <token> <target> [-udp] [<target> [-udp]]...
// (each pair on a port of its own, all on one session)
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "ctx/signals.h"
#include "forward/run.h"
#include "kvlog/logger.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: bench_forward_runner <control host:port> <CA PEM file> <token> <target> [-udp] [<target> "
                 "[-udp]]...\n";
    return 2;
  }
  forward::Config cfg;
  cfg.ControlAddr = argv[1];
  cfg.ServerName = cfg.ControlAddr.substr(0, cfg.ControlAddr.rfind(':'));
  std::ifstream f(argv[2]);
  std::stringstream pem;
  pem << f.rdbuf();
  cfg.CAPEM = pem.str();
  cfg.Token = argv[3];
  std::vector<forward::Pair> pairs;
  for (int i = 4; i < argc; i++) {
    if (std::string(argv[i]) == "-udp" && !pairs.empty()) {
      pairs.back().UDP = true;
    } else {
      pairs.push_back({argv[i], "127.0.0.1:0", false});
    }
  }
  cfg.Target = pairs[0].Target;
  cfg.Listen = pairs[0].Listen;
  cfg.UDP = pairs[0].UDP;
  cfg.More.assign(pairs.begin() + 1, pairs.end());
  ctx::SignalScope signals;
  kvlog::Logger log(std::cerr, kvlog::Level::Info);
  try {
    forward::Run(signals.context(), log, cfg);
  } catch (const errs::Failure& e) {
    std::cerr << "bench_forward_runner: " << e.error().message() << "\n";
    return 1;
  }
  return 0;
}
