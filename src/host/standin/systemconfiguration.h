// SystemConfiguration's proxy dictionary on the stand-in platform, with the CoreFoundation
// functions that read it. The dictionary is what SCDynamicStoreCopyProxies gives on a Mac:
// numbers for HTTPEnable, HTTPPort, HTTPSEnable, HTTPSPort, ExcludeSimpleHostnames and the other
// "...Enable" and "...Port" keys, strings for the proxies' hosts, an array of strings for
// ExceptionsList.
//
// What it holds comes from ORRIN_VALE_STANDIN_PROXIES, read at each call as the system's current
// settings are: "Key=value" entries separated by ";", the exceptions separated by ",", such as
// "HTTPSEnable=1;HTTPSProxy=proxy.example;HTTPSPort=3128;ExceptionsList=*.local,169.254/16".
// Unset or empty, it is the dictionary of a Mac whose network names no proxy: only the
// exceptions a new Mac's settings carry ("*.local", "169.254/16") and FTPPassive.
#pragma once

#include <string_view>

namespace ov::standin {

// The function behind a CoreFoundation or SystemConfiguration symbol name, null when the
// stand-in has none.
void* coreFoundationSymbol(const char* name);
void* systemConfigurationSymbol(const char* name);

// The setting's variable.
inline constexpr const char* kProxySettingVariable = "ORRIN_VALE_STANDIN_PROXIES";

}  // namespace ov::standin
