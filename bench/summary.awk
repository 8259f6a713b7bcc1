# Reads the output of every benchmark (scripts/bench concatenates them) and
# prints the figures that matter most side by side: what the last pass
# measured (2026-12-18, Release build, 2 cores, a quiet machine), what this
# run measured, and the goal. A figure this run did not produce shows as
# "-", so a benchmark that failed or was skipped is plain. The listings'
# baseline is now `curl -s -o /dev/null`; the last pass compared with
# `curl -s` writing to a file, which was slower.

function num(s) { return s + 0 }
function fmt(v, unit) { return v == "" ? "-" : sprintf(unit == "x" ? "%.3fx" : "%.1f", num(v)) }
function share(v) { return v == "" ? "-" : sprintf("%.4f", num(v)) }
function whole(v) { return v == "" ? "-" : sprintf("%d", num(v)) }
function put(key, v) { if (!(key in got)) got[key] = v }

/^listing:/ { sec = "listing" }
/^startup:/ { sec = "startup" }
/^apiclient:/ { sec = "apiclient" }
/^forward bench:/ { sec = "forward" }
/^QUIC \(baseline/ { sec = "quic" }
/^TLS\+yamux \(baseline/ { sec = "tcp" }
/^halvanectl .*QUIC \(baseline: TLS\+yamux\)/ { sec = "cmp" }
/^view live:/ { sec = "viewlive" }
/^halvanectl, 3 pairs on one session .*QUIC$/ { sec = "pairs.quic" }
/^halvanectl, 3 pairs on one session .*TLS\+yamux$/ { sec = "pairs.tcp" }

sec == "listing" && ($1 == "apps" || $1 == "daemons" || $1 == "proxy-ports") && $2 ~ /^[0-9.]+$/ {
  put($1 ".time", $4)
  put($1 ".mem", $6)
}
# "  version   wall 0.412x  cpu 0.380x  (...)": the name is what comes before "wall".
sec == "startup" && / wall [0-9.]+x +cpu [0-9.]+x/ {
  name = $0
  sub(/^ +/, "", name)
  sub(/ +wall .*/, "", name)
  for (i = 1; i < NF; i++) {
    if ($i == "wall") put("start." name ".wall", $(i + 1))
    if ($i == "cpu") put("start." name ".cpu", $(i + 1))
  }
}
sec == "apiclient" && /GET ratio/ { put("get", $3) }
sec == "apiclient" && /fetched and decoded/ { put("decode", $4) }
sec == "apiclient" && /decoding alone/ { put("decodeAlone", $3) }

# Forward rows end in three figures: ours, the baseline's, their ratio.
(sec == "quic" || sec == "tcp") && /200 connections x .*threads/ { put(sec ".threads200", $(NF - 2)) }
(sec == "quic" || sec == "tcp") && /[0-9]+ connections x .*threads/ && !/^ *200 / { put(sec ".threadsMany", $(NF - 2)) }
(sec == "quic" || sec == "tcp") && /UDP flows: threads/ { put(sec ".udpThreads", $(NF - 2)) }
(sec == "quic" || sec == "tcp") && /UDP flows: peak RSS/ { put(sec ".udpRSS", $(NF - 2)) }
sec == "tcp" && /upload MiB\/s/ { put("tcp.upRate", $NF) }
sec == "tcp" && /upload CPU seconds per GB/ { put("tcp.upCPU", $NF) }
sec == "tcp" && /download MiB\/s/ { put("tcp.downRate", $NF) }
sec == "tcp" && /download CPU seconds per GB/ { put("tcp.downCPU", $NF) }
sec == "viewlive" && /whole frames: bytes per refresh/ { put("live.wholeBytes", $6) }
sec == "viewlive" && /screen: bytes per refresh/ { put("live.bytes", $5) }
sec == "viewlive" && /screen: CPU share/ { put("live.cpu", $7) }
sec == "cmp" && /seconds/ { put("cmp.sec", $NF) }
# bench_mcp's rows on the generated account of 5,000 hosts.
/^mcp 5000 hosts: service_list first page/ { for (i = 1; i < NF; i++) if ($i == "ratio") put("mcp.first", $(i + 1)) }
/^mcp 5000 hosts: peak resident memory/ { for (i = 1; i < NF; i++) if ($i == "MiB") put("mcp.peak", $(i - 1)) }
/^mcp 5000 hosts: largest result/ { for (i = 1; i < NF; i++) if ($i == "KiB") put("mcp.largest", $(i - 1)) }
sec == "cmp" && /peak RSS/ { put("cmp.rss", $NF) }
sec ~ /^pairs\./ && /: threads/ { put(sec ".threads", $NF) }
sec ~ /^pairs\./ && /: peak RSS/ { put(sec ".rss", $NF) }

function line(what, before, now, goal) { printf "  %-52s %-24s %-10s %s\n", what, before, now, goal }

END {
  print "== summary"
  line("measure", "last pass", "this run", "goal")
  line("apps, 20 MB topology: time / curl", "2.803x (curl -s)", fmt(got["apps.time"], "x"), "<= 1.5x")
  line("apps: peak memory / document", "1.327x", fmt(got["apps.mem"], "x"), "<= 1.5x")
  line("daemons: time / curl", "1.590x (curl -s)", fmt(got["daemons.time"], "x"), "<= 1.3x")
  line("daemons: peak memory / document", "0.834x", fmt(got["daemons.mem"], "x"), "<= 1.5x")
  line("proxy-ports: time / curl", "1.384x (curl -s)", fmt(got["proxy-ports.time"], "x"), "<= 1.5x")
  line("proxy-ports: peak memory / document", "0.780x", fmt(got["proxy-ports.mem"], "x"), "<= 1.5x")
  line("version: wall / curl --version", "~1.0x", fmt(got["start.version.wall"], "x"), "<= 0.5x")
  line("version: CPU / curl --version", "~1.0x", fmt(got["start.version.cpu"], "x"), "<= 0.5x")
  line("help: wall / curl --version", "-", fmt(got["start.help.wall"], "x"), "<= 0.5x")
  line("help: CPU / curl --version", "-", fmt(got["start.help.cpu"], "x"), "<= 0.5x")
  line("mcp to its initialize answer: wall / curl --version", "-", fmt(got["start.mcp, initialize answered.wall"], "x"), "<= 0.5x")
  line("mcp to its initialize answer: CPU / curl --version", "-", fmt(got["start.mcp, initialize answered.cpu"], "x"), "<= 0.5x")
  line("mcp service_list first page, 5,000 hosts / curl -s", "-", fmt(got["mcp.first"], "x"), "<= 2x")
  line("mcp peak MiB walking every page, 5,000 hosts", "190 (2,000 hosts)", fmt(got["mcp.peak"], ""), "<= 64")
  line("mcp largest tool result, KiB of JSON", "3,200 (2,000 hosts)", fmt(got["mcp.largest"], ""), "<= 256")
  line("JSON fetched and decoded into records, MB/s", "416.6", fmt(got["decode"], ""), ">= 300")
  line("JSON decoded into records from memory, MB/s", "814.6", fmt(got["decodeAlone"], ""), "-")
  line("1,000 GETs: client / bare libcurl", "0.973x", fmt(got["get"], "x"), "<= 1.05x")
  line("port-forward, 200 connections: threads (QUIC)", "16", whole(got["quic.threads200"]), "small constant")
  line("port-forward, 200 connections: threads (TCP)", "18", whole(got["tcp.threads200"]), "small constant")
  line("port-forward, 2,000 connections: threads (QUIC)", "16", whole(got["quic.threadsMany"]), "small constant")
  line("port-forward, 2,000 connections: threads (TCP)", "18", whole(got["tcp.threadsMany"]), "small constant")
  line("200 x 2 MiB over QUIC: time / TLS+yamux", "1.950x", fmt(got["cmp.sec"], "x"), "<= 2x")
  line("200 x 2 MiB over QUIC: peak memory / TLS+yamux", "1.070x", fmt(got["cmp.rss"], "x"), "<= 2x")
  line("4,096 UDP flows: threads (QUIC)", "10", whole(got["quic.udpThreads"]), "small constant")
  line("4,096 UDP flows: peak MiB (QUIC)", "27.2", fmt(got["quic.udpRSS"], ""), "< 64")
  line("4,096 UDP flows: threads (TCP)", "12", whole(got["tcp.udpThreads"]), "small constant")
  line("4,096 UDP flows: peak MiB (TCP)", "23.7", fmt(got["tcp.udpRSS"], ""), "< 64")
  line("view at rest, 2,000 hosts: bytes per refresh", whole(got["live.wholeBytes"]) " (whole frames)", whole(got["live.bytes"]), "< 1024")
  line("view at rest, 2,000 hosts: CPU share of a core", "-", share(got["live.cpu"]), "< 0.02")
  line("TLS+yamux upload: throughput / Go client", "2.120x", fmt(got["tcp.upRate"], "x"), ">= 1.0x")
  line("TLS+yamux upload: CPU per GB / Go client", "0.450x", fmt(got["tcp.upCPU"], "x"), "<= 0.5x")
  line("TLS+yamux download: throughput / Go client", "1.390x", fmt(got["tcp.downRate"], "x"), ">= 1.0x")
  line("TLS+yamux download: CPU per GB / Go client", "0.630x", fmt(got["tcp.downCPU"], "x"), "<= 1.0x")
  line("3 pairs, one session / 3 processes: threads (QUIC)", "-", fmt(got["pairs.quic.threads"], "x"), "< 1x")
  line("3 pairs, one session / 3 processes: peak MiB (QUIC)", "-", fmt(got["pairs.quic.rss"], "x"), "< 1x")
  line("3 pairs, one session / 3 processes: threads (TCP)", "-", fmt(got["pairs.tcp.threads"], "x"), "< 1x")
  line("3 pairs, one session / 3 processes: peak MiB (TCP)", "-", fmt(got["pairs.tcp.rss"], "x"), "< 1x")
}
