// Cost of the client over bare libcurl: sequential GETs of a 100 KB JSON
// body from an in-process server, through Client::doJSON and through one
// reused curl easy handle, in interleaved rounds whose medians count, so a
// busy machine slows both sides alike. Then the same GETs decoded into
// records as the endpoints do, and the decoding alone, in MB/s.
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "apiclient/allocator.h"
#include "apiclient/call.h"
#include "apiclient/client.h"

namespace {

using Clock = std::chrono::steady_clock;

// Many short rounds, each side's taken back to back: a burst of load on the
// machine falls on one pair, and the median of the pairs' ratios ignores it.
constexpr int requests = 100;  // per round
constexpr int rounds = 31;
constexpr const char* path = "/api/v1/topology";

std::string makeBody() {
  std::string b = "{\"daemons\":[";
  for (int i = 0; b.size() < 100 * 1024 - 64; ++i) {
    if (i) b += ",";
    b += "{\"name\":\"host-" + std::to_string(i) + "\",\"owner\":\"alice\",\"remote\":\"203.0.113." +
         std::to_string(i % 250) + ":4" + std::to_string(i % 1000) + "\",\"online\":true}";
  }
  b += "]}";
  return b;
}

size_t appendBody(char* data, size_t, size_t n, void* p) {
  static_cast<std::string*>(p)->append(data, n);
  return n;
}

double curlRound(CURL* e, const std::string& url, curl_slist* headers, std::string& buf, size_t& bytes) {
  auto t0 = Clock::now();
  for (int i = 0; i < requests; ++i) {
    buf.clear();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &buf);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    if (CURLcode rc = curl_easy_perform(e); rc != CURLE_OK) {
      std::fprintf(stderr, "curl: %s\n", curl_easy_strerror(rc));
      std::exit(1);
    }
    bytes += buf.size();
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double clientRound(const apiclient::Client& client, size_t& bytes) {
  ctx::Context bg = ctx::background();
  std::function<void(std::string_view)> decode = [&bytes](std::string_view body) { bytes += body.size(); };
  auto t0 = Clock::now();
  for (int i = 0; i < requests; ++i) client.doJSON(bg, "GET", path, std::nullopt, &decode);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct BenchHost {
  std::string name, owner, remote;
  bool online = false;
  static auto jsonFields() {
    using F = jsonio::Fields<BenchHost>;
    return std::make_tuple(F::req("name", &BenchHost::name), F::req("owner", &BenchHost::owner),
                           F::req("remote", &BenchHost::remote), F::req("online", &BenchHost::online));
  }
};

struct BenchBody {
  std::vector<BenchHost> daemons;
  static auto jsonFields() {
    using F = jsonio::Fields<BenchBody>;
    return std::make_tuple(F::req("daemons", &BenchBody::daemons));
  }
};

// The same calls decoded into records, as the endpoint methods do.
double typedRound(const apiclient::Client& client, size_t& hosts) {
  ctx::Context bg = ctx::background();
  auto t0 = Clock::now();
  for (int i = 0; i < requests; ++i) hosts += apiclient::get<BenchBody>(client, bg, path).daemons.size();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

double median(const std::vector<double>& v) { return quantile(v, 0.5); }

// The body decoded from memory, as often as one round fetches it.
double decodeRound(const std::string& body, size_t& hosts) {
  auto t0 = Clock::now();
  for (int i = 0; i < requests; ++i) {
    BenchBody b;
    jsonio::unmarshal(body, b);
    hosts += b.daemons.size();
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
  apiclient::tuneAllocator();  // as halvanectl's main does
  const std::string body = makeBody();
  httplib::Server svr;
  svr.set_keep_alive_max_count(1000000);
  svr.Get(path, [&body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  });
  int port = svr.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "cannot bind 127.0.0.1\n");
    return 1;
  }
  std::thread serving([&] { svr.listen_after_bind(); });
  std::string base = "http://127.0.0.1:" + std::to_string(port);

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* e = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Authorization: Bearer bench-token");
  headers = curl_slist_append(headers, "User-Agent: halvane-apiclient/1");
  std::string buf;
  buf.reserve(body.size());
  const std::string url = base + path;
  apiclient::Client client = apiclient::New(base, "bench-token");

  try {
    size_t warm = 0;
    for (int i = 0; i < 50; ++i) {
      ctx::Context bg = ctx::background();
      client.doRaw(bg, "GET", path, body.size());
    }
    curlRound(e, url, headers, buf, warm);

    std::vector<double> tCurl, tClient, tTyped, tDecode;
    size_t curlBytes = 0, clientBytes = 0, hosts = 0, decoded = 0;
    for (int r = 0; r < rounds; ++r) {
      tCurl.push_back(curlRound(e, url, headers, buf, curlBytes));
      tClient.push_back(clientRound(client, clientBytes));
      tTyped.push_back(typedRound(client, hosts));
      tDecode.push_back(decodeRound(body, decoded));
    }
    if (curlBytes != clientBytes || curlBytes != size_t(rounds) * requests * body.size()) {
      std::fprintf(stderr, "byte counts differ: curl %zu, client %zu\n", curlBytes, clientBytes);
      return 1;
    }
    if (hosts != decoded) {
      std::fprintf(stderr, "hosts decoded differ: %zu and %zu\n", hosts, decoded);
      return 1;
    }
    double curlT = median(tCurl), clientT = median(tClient), typedT = median(tTyped), decodeT = median(tDecode);
    double mb = static_cast<double>(requests) * static_cast<double>(body.size()) / 1e6;
    std::printf("apiclient: %d GETs of %zu bytes per round, median of %d interleaved rounds\n", requests, body.size(),
                rounds);
    std::printf("  libcurl alone     %8.1f ms\n", curlT * 1000);
    std::printf("  Client::doJSON    %8.1f ms\n", clientT * 1000);
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) ratios.push_back(tClient[r] / tCurl[r]);
    std::printf("  GET ratio         %8.3f (median of the rounds' ratios; goal <= 1.05)\n", median(ratios));
    std::printf("  round ratios      %8.3f .. %.3f (25th to 75th percentile)\n", quantile(ratios, 0.25),
                quantile(ratios, 0.75));
    // Decoding 100 KB into records is work libcurl alone never does; shown
    // apart so the transport's own overhead stays visible.
    std::printf("  GETs decoded into records (%zu hosts per body)  %8.1f ms, typed ratio %.3f\n",
                hosts / (size_t(rounds) * requests), typedT * 1000, typedT / curlT);
    std::printf("  fetched and decoded  %8.1f MB/s (goal >= 300 MB/s of JSON decoded into records)\n", mb / typedT);
    std::printf("  decoding alone       %8.1f MB/s\n", mb / decodeT);
  } catch (const errs::Failure& f) {
    std::fprintf(stderr, "bench_apiclient: %s\n", f.what());
    return 1;
  }

  curl_slist_free_all(headers);
  curl_easy_cleanup(e);
  svr.stop();
  serving.join();
  return 0;
}
