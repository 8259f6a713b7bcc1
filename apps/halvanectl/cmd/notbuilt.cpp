/*
 * Serves as the handler of unavailable commands by raising an error that names them.
 */
#include "cmd/commands.h"
#include "errs/error.h"
#include "strs/strs.h"

namespace cli {

void notBuilt(Invocation& inv) {
  errs::raisef("{} is not available in this build of halvanectl", strs::join(inv.words, " "));
}

}  // namespace cli
