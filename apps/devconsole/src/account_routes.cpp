// The account snapshot and the Console's own facts.
#include <string>

#include "routes.h"

namespace devconsole {

namespace {

// Rewrites "key":[] as "key":null. Only for top-level topology keys: no
// nested record has a key of the same name.
void nullIfEmpty(std::string& body, const std::string& key) {
  std::string empty = "\"" + key + "\":[]";
  auto at = body.find(empty);
  if (at != std::string::npos) body.replace(at, empty.size(), "\"" + key + "\":null");
}

Reply topology(Call& c) {
  std::string body = jsonio::encode(c.account.topology());
  if (c.nullEmptyLists) {
    nullIfEmpty(body, "daemons");
    nullIfEmpty(body, "routes");
  }
  return Reply{200, "application/json", std::move(body)};
}

Reply limits(Call& c) {
  std::string user = c.param("user");
  if (user.empty()) user = c.account.Username;
  bool known = user == c.account.Username;
  for (const auto& u : c.account.Users) known = known || u.Username == user;
  if (!known) refuse(404, "not_found", "no such user: " + user);
  return c.json(c.account.limits(user));
}

}  // namespace

void addAccountRoutes(std::vector<Route>& out) {
  out.push_back({"GET", "/api/v1/topology", readHosts, topology});
  out.push_back({"GET", "/api/v1/info", {}, [](Call& c) { return c.json(c.account.Info); }});
  out.push_back({"GET", "/api/v1/ca", {}, [](Call& c) { return Reply{200, "application/x-pem-file", c.caPEM}; }});
  out.push_back({"GET", "/api/v1/limits", {}, limits});
}

}  // namespace devconsole
