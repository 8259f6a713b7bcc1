#include "cmd/commands.h"
#include "errs/error.h"
#include "strs/strs.h"

namespace cli {

void notBuilt(Invocation& inv) {
  errs::raisef("{} is not available in this build of halvanectl", strs::join(inv.words, " "));
}

// The switching forms arrive with the publishing commands.
void cmdGatewayWebSwitch(Invocation& inv) {
  inv.words.push_back(inv.args[0]);
  notBuilt(inv);
}
void cmdGatewayProxySwitch(Invocation& inv) {
  inv.words.push_back(inv.args[0]);
  notBuilt(inv);
}
void cmdGatewayDefaultSiteSet(Invocation& inv) {
  inv.words.push_back("set");
  notBuilt(inv);
}

}  // namespace cli
