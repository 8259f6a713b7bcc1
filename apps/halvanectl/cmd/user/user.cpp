// user add | list | email | rm: the account's users. E-mail addresses are
// normalised here; user names go to the Console as typed.
#include <fmt/core.h>

#include "apiclient/client.h"
#include "apiclient/types.h"
#include "cli/output.h"
#include "cmd/commands.h"
#include "names/email.h"

namespace cli {

void cmdUserAdd(Invocation& inv) {
  if (inv.args.size() < 2) errs::raise("usage: halvanectl user add <username> <email>");
  std::string email = names::NormalizeEmail(inv.args[1]);
  inv.api().CreateUser(inv.ctx, inv.args[0], email);
  writeOut(inv.io.out, fmt::format("created user {} <{}>\n", inv.args[0], email));
}

void cmdUserList(Invocation& inv) {
  std::string text;
  for (const auto& u : inv.api().Users(inv.ctx)) {
    text += fmt::format("{}\t{}\t{}\t{}\n", u.Username, u.Role, u.HasPassword ? "login" : "no-login",
                        u.Email.empty() ? "-" : u.Email);
  }
  writeOut(inv.io.out, text);
}

void cmdUserEmail(Invocation& inv) {
  if (inv.args.size() < 2) errs::raise("usage: halvanectl user email <username> <email>");
  std::string email = names::NormalizeEmail(inv.args[1]);
  inv.api().SetUserEmail(inv.ctx, inv.args[0], email);
  writeOut(inv.io.out, fmt::format("set email for {} to {}\n", inv.args[0], email));
}

void cmdUserRm(Invocation& inv) {
  if (inv.args.empty()) errs::raise("usage: halvanectl user rm <username>");
  inv.api().DeleteUser(inv.ctx, inv.args[0]);
  writeOut(inv.io.out, fmt::format("deleted user {}\n", inv.args[0]));
}

}  // namespace cli
