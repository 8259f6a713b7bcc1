# Reads the output of every benchmark (scripts/bench concatenates them) and
# prints the figures that matter most side by side: what they were when the
# streaming and carrier work began (measured on 2026-12-15, Release build, 2
# cores), what this run measured, and the goal. A figure this run did not
# produce shows as "-", so a benchmark that failed or was skipped is plain.

function num(s) { return s + 0 }
function fmt(v, unit) { return v == "" ? "-" : sprintf(unit == "x" ? "%.3fx" : "%.1f", num(v)) }
function whole(v) { return v == "" ? "-" : sprintf("%d", num(v)) }
function put(key, v) { if (!(key in got)) got[key] = v }

/^listing:/ { sec = "listing" }
/^apiclient:/ { sec = "apiclient" }
/^forward bench:/ { sec = "forward" }
/^QUIC \(baseline/ { sec = "quic" }
/^TLS\+yamux \(baseline/ { sec = "tcp" }
/^halvanectl .*QUIC \(baseline: TLS\+yamux\)/ { sec = "cmp" }

sec == "listing" && ($1 == "apps" || $1 == "daemons" || $1 == "proxy-ports") && $2 ~ /^[0-9.]+$/ {
  put($1 ".time", $4)
  put($1 ".mem", $6)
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
sec == "cmp" && /seconds/ { put("cmp.sec", $NF) }
# bench_mcp's rows on the generated account of 5,000 hosts.
/^mcp 5000 hosts: service_list first page/ { for (i = 1; i < NF; i++) if ($i == "ratio") put("mcp.first", $(i + 1)) }
/^mcp 5000 hosts: peak resident memory/ { for (i = 1; i < NF; i++) if ($i == "MiB") put("mcp.peak", $(i - 1)) }
/^mcp 5000 hosts: largest result/ { for (i = 1; i < NF; i++) if ($i == "KiB") put("mcp.largest", $(i - 1)) }
sec == "cmp" && /peak RSS/ { put("cmp.rss", $NF) }

function line(what, before, now, goal) { printf "  %-52s %-24s %-10s %s\n", what, before, now, goal }

END {
  print "== summary"
  line("measure", "when the work began", "this run", "goal")
  line("apps, 20 MB topology: time / curl -s", "4.9x", fmt(got["apps.time"], "x"), "<= 1.5x")
  line("apps: peak memory / document", "3.6x", fmt(got["apps.mem"], "x"), "<= 1.5x")
  line("daemons: time / curl -s", "5.8x", fmt(got["daemons.time"], "x"), "<= 1.5x")
  line("daemons: peak memory / document", "6.5x", fmt(got["daemons.mem"], "x"), "<= 1.5x")
  line("proxy-ports: time / curl -s", "5.8x", fmt(got["proxy-ports.time"], "x"), "<= 1.5x")
  line("proxy-ports: peak memory / document", "6.5x", fmt(got["proxy-ports.mem"], "x"), "<= 1.5x")
  line("mcp service_list first page, 5,000 hosts / curl -s", "-", fmt(got["mcp.first"], "x"), "<= 2x")
  line("mcp peak MiB walking every page, 5,000 hosts", "190 (2,000 hosts)", fmt(got["mcp.peak"], ""), "<= 64")
  line("mcp largest tool result, KiB of JSON", "3,200 (2,000 hosts)", fmt(got["mcp.largest"], ""), "<= 256")
  line("JSON fetched and decoded into records, MB/s", "46", fmt(got["decode"], ""), ">= 300")
  line("JSON decoded into records from memory, MB/s", "-", fmt(got["decodeAlone"], ""), "-")
  line("1,000 GETs: client / bare libcurl", "0.84-1.19", fmt(got["get"], "x"), "<= 1.05x")
  line("port-forward, 200 connections: threads (QUIC)", "307", whole(got["quic.threads200"]), "small constant")
  line("port-forward, 200 connections: threads (TCP)", "409", whole(got["tcp.threads200"]), "small constant")
  line("port-forward, 2,000 connections: threads (QUIC)", "-", whole(got["quic.threadsMany"]), "small constant")
  line("port-forward, 2,000 connections: threads (TCP)", "-", whole(got["tcp.threadsMany"]), "small constant")
  line("200 x 2 MiB over QUIC: time / TLS+yamux", "5.6x (88 s / 15.6 s)", fmt(got["cmp.sec"], "x"), "<= 2x")
  line("200 x 2 MiB over QUIC: peak memory / TLS+yamux", "13x (421 MB / 32 MB)", fmt(got["cmp.rss"], "x"), "<= 2x")
  line("4,096 UDP flows: threads (QUIC)", "4,106", whole(got["quic.udpThreads"]), "small constant")
  line("4,096 UDP flows: peak MiB (QUIC)", "338-408", fmt(got["quic.udpRSS"], ""), "< 64")
  line("4,096 UDP flows: threads (TCP)", "-", whole(got["tcp.udpThreads"]), "small constant")
  line("4,096 UDP flows: peak MiB (TCP)", "-", fmt(got["tcp.udpRSS"], ""), "< 64")
  line("TLS+yamux upload: throughput / Go client", "0.74x", fmt(got["tcp.upRate"], "x"), ">= 1.0x")
  line("TLS+yamux upload: CPU per GB / Go client", "0.74x", fmt(got["tcp.upCPU"], "x"), "<= 0.5x")
  line("TLS+yamux download: throughput / Go client", "-", fmt(got["tcp.downRate"], "x"), ">= 1.0x")
  line("TLS+yamux download: CPU per GB / Go client", "-", fmt(got["tcp.downCPU"], "x"), "<= 1.0x")
}
