// Console refusals of a binding that retrying later can cure. They share a
// kind with others (a conflict, a rate limit) whose cure is not theirs, so
// front ends that advise on them tell them apart by their code.
#pragma once

#include "errs/error.h"

namespace apiclient {

// The domain that covers the hostname has not proven ownership yet.
bool DomainUnverified(const errs::Error& err);
// The window for certificates of brand-new hostnames is full.
bool CertBudgetExhausted(const errs::Error& err);

}  // namespace apiclient
