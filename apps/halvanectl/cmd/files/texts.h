// What the three files commands say alike about whose folders they act on.
#pragma once

// A string literal rather than a constant, so it can be joined to neighbouring literals; it ends
// without a newline.
#define HV_FILES_USER_HELP                                                                                      \
  "account whose folders to act on; required for the operator token, which has no account of its own (a " \
  "user-scoped API token leaves it empty)"

// Line breaks are part of the text, and it ends with a blank line so that whatever follows it
// starts a new paragraph.
#define HV_FILES_USER_PARAGRAPH                                                        \
  "-user names the account whose folders to act on. A user-scoped API token leaves\n" \
  "it empty and acts on its own account. The operator token has no account of its\n"  \
  "own and must name one: the Console answers 400 rather than dumping every\n"        \
  "account's folders or guessing.\n"                                                  \
  "\n"
