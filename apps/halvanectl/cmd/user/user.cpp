// user add | list | email | rm: the account's users. E-mail addresses are
// normalised here; user names go to the Console as typed.
#include <fmt/core.h>

#include "apiclient/inventory.h"
#include "apiclient/publishing.h"
#include "cli/command.h"
#include "cli/output.h"
#include "names/email.h"

namespace cli {

namespace {

// Needs two words and ignores further ones. The indexing below relies on usageError not returning.
// The normalised address is both sent and printed, so the user sees the form that was submitted.
void add(Env& env, Options& o) {
  if (o.args.size() < 2) usageError(env);
  std::string email = names::NormalizeEmail(o.args[1]);
  apiclient::PublishingAPI(env.api()).CreateUser(env.ctx, o.args[0], email);
  writeOut(env.out, fmt::format("created user {} <{}>\n", o.args[0], email));
}

// Writes one line per user with four tab-separated fields and no header line. An empty e-mail
// becomes "-", so the last field is not blank. With no users the text is empty.
void list(Env& env, Options&) {
  std::string text;
  for (const auto& u : apiclient::InventoryAPI(env.api()).Users(env.ctx)) {
    text += fmt::format("{}\t{}\t{}\t{}\n", cellText(u.Username), cellText(u.Role),
                        u.HasPassword ? "login" : "no-login", u.Email.empty() ? "-" : cellText(u.Email));
  }
  writeOut(env.out, text);
}

// Same argument rule as add. The local variable hides this function's own name inside the body.
void email(Env& env, Options& o) {
  if (o.args.size() < 2) usageError(env);
  std::string email = names::NormalizeEmail(o.args[1]);
  apiclient::PublishingAPI(env.api()).SetUserEmail(env.ctx, o.args[0], email);
  writeOut(env.out, fmt::format("set email for {} to {}\n", o.args[0], email));
}

// Deletes by the name as typed, with no lookup and no question first.
void rm(Env& env, Options& o) {
  if (o.args.empty()) usageError(env);
  apiclient::PublishingAPI(env.api()).DeleteUser(env.ctx, o.args[0]);
  writeOut(env.out, fmt::format("deleted user {}\n", o.args[0]));
}

}  // namespace

// Its usage row covers all four user commands, which is why the other three define none. A change
// to their arguments belongs in this row too.
const Command& cmdUserAdd() {
  static const Command c = command<Options>(
      {.words = {"user", "add"},
       .args = Args::Raw,
       .usage = "usage: halvanectl user add <username> <email>",
       .rows = {{"user add|list|email|rm", {"manage the account's users (add <user> <email>,", "email <user> <email>, rm <user>)"}}}},
      add);
  return c;
}

// Sets no usage text, as list takes no words and does not call usageError.
const Command& cmdUserList() {
  static const Command c = command<Options>({.words = {"user", "list"}, .args = Args::Raw}, list);
  return c;
}

// The usage text matches the two words that the handler requires.
const Command& cmdUserEmail() {
  static const Command c = command<Options>(
      {.words = {"user", "email"}, .args = Args::Raw, .usage = "usage: halvanectl user email <username> <email>"}, email);
  return c;
}

// One word is enough here, matching the empty check in rm.
const Command& cmdUserRm() {
  static const Command c = command<Options>(
      {.words = {"user", "rm"}, .args = Args::Raw, .usage = "usage: halvanectl user rm <username>"}, rm);
  return c;
}

}  // namespace cli
