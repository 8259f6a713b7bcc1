/*
 * Turns a host and a port into socket addresses, on the calling thread or under a context that can
 * end the wait. Both overloads check the port, then try a purely numeric lookup, and go to the
 * system resolver only if that yields nothing. The context form runs the resolver on a detached
 * thread, since getaddrinfo cannot be interrupted, and shares a mutex-guarded job with it.
 */
#include <netdb.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "osnet/addr.h"
#include "osnet/errors.h"

namespace osnet {

namespace {

std::vector<Addr> fromAddrinfo(const addrinfo* res) {
  std::vector<Addr> out;
  for (const addrinfo* ai = res; ai; ai = ai->ai_next) out.push_back(Addr::fromSockaddr(ai->ai_addr, ai->ai_addrlen));
  return out;
}

// getaddrinfo's answer; rc as it returned, with errno for EAI_SYSTEM.
struct Lookup {
  int rc = 0;
  int sysErr = 0;
  std::vector<Addr> addrs;
};

Lookup lookup(const std::string& host, const std::string& port, int socktype, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socktype;
  hints.ai_flags = flags;
  addrinfo* res = nullptr;
  Lookup l;
  // With a null host, AI_PASSIVE decides the answer: the wildcard address if it is set, loopback
  // if not.
  l.rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  // errno must be saved before a later library call can overwrite it.
  if (l.rc == EAI_SYSTEM) l.sysErr = errno;
  if (l.rc == 0) {
    l.addrs = fromAddrinfo(res);
    ::freeaddrinfo(res);
  }
  return l;
}

// Literal addresses and numeric ports need no resolver, and must not be
// filtered by what the machine's interfaces look like.
bool numeric(const std::string& host, const std::string& port, int socktype, bool passive, std::vector<Addr>& out) {
  Lookup l = lookup(host, port, socktype, AI_NUMERICHOST | AI_NUMERICSERV | (passive ? AI_PASSIVE : 0));
  if (l.rc != 0 || l.addrs.empty()) return false;
  out = std::move(l.addrs);
  return true;
}

[[noreturn]] void lookupFailed(const std::string& host, const std::string& port, const Lookup& l) {
  std::string why = l.rc == EAI_SYSTEM ? sysText(l.sysErr) : gai_strerror(l.rc);
  // Lowers the first letter so the text reads on after the colon: "Name or service not known"
  // becomes "name or service not known".
  if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z') why[0] = static_cast<char>(why[0] - 'A' + 'a');
  errs::raisef("lookup {}: {}", host.empty() ? port : host, why);
}

}  // namespace

std::vector<Addr> resolve(const std::string& host, const std::string& port, int socktype, bool passive) {
  checkPort(port);
  std::vector<Addr> out;
  if (numeric(host, port, socktype, passive, out)) return out;
  Lookup l = lookup(host, port, socktype, AI_ADDRCONFIG | (passive ? AI_PASSIVE : 0));
  if (l.rc != 0) lookupFailed(host, port, l);
  return std::move(l.addrs);
}

std::vector<Addr> resolve(const ctx::Context& c, const std::string& host, const std::string& port, int socktype) {
  // Comes before the numeric shortcut, so an ended context fails even for a literal address.
  c.check();
  checkPort(port);
  std::vector<Addr> out;
  if (numeric(host, port, socktype, false, out)) return out;

  struct Job {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    Lookup result;
  };
  auto job = std::make_shared<Job>();
  // The lambda owns copies of the strings and a share of the job, because it may still be running
  // after this call has thrown.
  std::thread([job, host, port, socktype] {
    Lookup l = lookup(host, port, socktype, AI_ADDRCONFIG);
    std::lock_guard<std::mutex> g(job->mu);
    job->result = std::move(l);
    job->done = true;
    job->cv.notify_all();
  }).detach();

  auto reg = c.onDone([job] {
    // Taking the mutex keeps the notification from falling between the waiter's test of its
    // predicate and its sleep.
    std::lock_guard<std::mutex> g(job->mu);
    job->cv.notify_all();
  });
  std::unique_lock<std::mutex> lk(job->mu);
  job->cv.wait(lk, [&] { return job->done || c.done(); });
  // A finished lookup wins over a context that ended at the same moment.
  if (!job->done) errs::raise(c.err());
  if (job->result.rc != 0) lookupFailed(host, port, job->result);
  if (job->result.addrs.empty()) errs::raisef("lookup {}: no addresses", host);
  return std::move(job->result.addrs);
}

}  // namespace osnet
