// What the socket sources share from the OS network layer.
#pragma once

#include "osnet/addr.h"
#include "osnet/errors.h"
#include "osnet/socket.h"
#include "osnet/waiter.h"
#include "netutil/socket.h"

namespace netutil {

using osnet::bindSocket;
using osnet::closedError;
using osnet::expired;
using osnet::netError;
using osnet::sysText;
using osnet::timeoutError;
using osnet::Waiter;

}  // namespace netutil
