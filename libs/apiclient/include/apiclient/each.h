// Listings handed over one record at a time, for callers that must never
// hold a whole list (the tool server's paged listings): each record is
// decoded into a reused value and handed to fn before the next is read.
// Records handed over cannot be taken back, so a transfer that breaks off
// after its first byte fails rather than starting over.
#pragma once

#include <functional>
#include <string_view>

#include "apiclient/call.h"
#include "apiclient/domains.h"
#include "apiclient/folders.h"
#include "apiclient/inventory.h"
#include "apiclient/signals.h"
#include "apiclient/uptime.h"
#include "apiclient/watchdogs.h"

namespace apiclient {

// The JSON list at r, each element decoded into v in turn and handed to fn.
// A null list hands over nothing.
template <class T>
void readEach(jsonio::Reader& r, T& v, const std::function<void(const T&)>& fn) {
  if (r.peek() == jsonio::Kind::Null) return r.readNull();
  if (r.peek() != jsonio::Kind::Array) jsonio::detail::gotMismatch(r, "array");
  r.beginArray();
  while (r.nextElement()) {
    jsonio::resetKeep(v);
    jsonio::readValue(r, v);
    fn(v);
  }
}

// GET path, a JSON list, each element handed to fn.
template <class T>
void getEach(const Client& c, const ctx::Context& cx, std::string_view path, const std::function<void(const T&)>& fn) {
  T v{};
  c.streamJSON(
      cx, "GET", path, std::nullopt,
      [&](jsonio::Reader& r) {
        if (r.emptyInput()) errs::raise("EOF");
        readEach(r, v, fn);
      },
      false);
}

// The lists of DomainsAPI::Domains, FoldersAPI::FileFolders,
// InventoryAPI::Exports and Gateways, SignalsAPI::SignalSources,
// UptimeAPI::UptimeMonitors and WatchdogsAPI::Watchdogs.
void DomainsEach(const Client& cl, const ctx::Context& c, const std::function<void(const Domain&)>& fn);
void FileFoldersEach(const Client& cl, const ctx::Context& c, std::string_view owner,
                     const std::function<void(const FileFolder&)>& fn);
void ExportsEach(const Client& cl, const ctx::Context& c, const std::function<void(const Export&)>& fn);
void GatewaysEach(const Client& cl, const ctx::Context& c, const std::function<void(const Gateway&)>& fn);
void SignalSourcesEach(const Client& cl, const ctx::Context& c, const std::function<void(const SignalSource&)>& fn);
void UptimeMonitorsEach(const Client& cl, const ctx::Context& c, const std::function<void(const UptimeMonitor&)>& fn);
void WatchdogsEach(const Client& cl, const ctx::Context& c, const std::function<void(const Watchdog&)>& fn);
// The services of InventoryAPI::Uptime; the record's other fields are
// skipped.
void UptimeEach(const Client& cl, const ctx::Context& c, std::string_view window, std::string_view target,
                const std::function<void(const UptimeService&)>& fn);

}  // namespace apiclient
