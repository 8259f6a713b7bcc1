// Names, app targets, hostnames and e-mail addresses as users and agents
// type them. The validators must agree with the predicates, a parsed
// target must be the text it came from, and normalising twice must change
// nothing the first pass did not.
#include <algorithm>

#include "fuzz.h"
#include "names/email.h"
#include "names/hosts.h"
#include "names/names.h"

HV_FUZZ_TARGET(names) {
  std::string_view s(reinterpret_cast<const char*>(data), size);

  HV_FUZZ_CHECK(fuzz::accepts([&] { names::ValidateName(s); }) == names::isName(s));
  HV_FUZZ_CHECK(fuzz::accepts([&] { names::ValidateHostName(s); }) == names::isHostName(s));
  HV_FUZZ_CHECK(fuzz::accepts([&] { names::ValidateDaemonName(s); }) == names::isDaemonName(s));
  (void)names::isUsername(s);

  names::Target t;
  if (fuzz::accepts([&] { t = names::ParseTarget(s); })) {
    HV_FUZZ_CHECK(t.Username + "/" + t.Daemon + "/" + t.App == s);
  }

  std::string email;
  if (fuzz::accepts([&] { email = names::NormalizeEmail(s); })) {
    HV_FUZZ_CHECK(!email.empty() && email.size() <= names::maxEmailLen, email);
    std::string again;
    HV_FUZZ_CHECK(fuzz::accepts([&] { again = names::NormalizeEmail(email); }) && again == email, email);
  }

  HV_FUZZ_CHECK(names::NormalizeHost(s).size() <= s.size());
  // Trimming comes before the trailing dots go, so only text without
  // blanks or control bytes is normalised once and for all.
  std::string dom = names::NormalizeDomainInput(s);
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) > ' '; })) {
    HV_FUZZ_CHECK(names::NormalizeDomainInput(dom) == dom, dom);
  }
  (void)names::ValidHostCandidate(s);
  if (auto z = names::ParentZone(s)) HV_FUZZ_CHECK(z->size() < s.size(), *z);
  auto shape = names::WildcardShape(s);
  HV_FUZZ_CHECK(shape.wildcard == (s.find('*') != std::string_view::npos));
  std::string base = names::DomainBase(s);
  HV_FUZZ_CHECK(base.size() <= s.size());
  // Split the text in two for the two-argument helpers.
  size_t cut = s.find('\n');
  if (cut != std::string_view::npos) {
    (void)names::WildcardCovers(s.substr(0, cut), s.substr(cut + 1));
    (void)names::PublicHost(s.substr(0, cut), s.substr(cut + 1), "halvane.test");
  }
  return 0;
}
