// The system's proxy settings, read from SystemConfiguration's proxy dictionary
// (SCDynamicStoreCopyProxies) through the platform bridge: the framework and CoreFoundation's
// accessors are opened and looked up by name at run time, so no SDK header is needed. Where the
// stand-in platform answers the bridge, its modelled dictionary is read the same way.
//
// Unlike the window host, this needs no display and may run before any window exists; call it
// from the main thread, as every use of the bridge.
#pragma once

#include "core/error.h"
#include "core/system_proxy.h"

namespace ov {

// The settings the system holds now. Fails when the frameworks or a function of theirs cannot
// be had, or the system gives no dictionary; entries of an unexpected type are left out.
Result<SystemProxies> readSystemProxies();

}  // namespace ov
