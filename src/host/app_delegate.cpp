#include "host/app_delegate.h"

#include <string>

#include "core/log.h"

namespace ov {
namespace {

constexpr const char* kApplicationClassName = "OrrinValeApplication";
constexpr const char* kDelegateClassName = "OrrinValeAppDelegate";

// The session terminate: ends; main thread only, like every AppKit call.
WindowApp* g_session = nullptr;

// -[OrrinValeApplication terminate:]. Outside a session no loop runs to see the request, so the
// process ends here, as NSApplication's own terminate: would end it.
void terminate(objc::id, objc::SEL, objc::id) {
    if (g_session == nullptr) exitProcess(0);
    g_session->RequestClose();
}

// The restorable state (none is kept) may be decoded securely; macOS 14 and later warn at every
// start unless the delegate says so.
objc::BOOL supportsSecureRestorableState(objc::id, objc::SEL, objc::id) { return true; }

std::string types(char result) { return std::string(1, result) + "@:@"; }

// Registers a class once for the process: a name can be registered only once.
objc::id makeClass(const char* name, const char* superclass, const char* selector, objc::Imp imp,
                   char result) {
    objc::id cls = objc::getClass(name);
    if (cls != objc::nil) return cls;
    cls = objc::allocateClassPair(objc::getClass(superclass), name);
    if (cls == objc::nil) return objc::nil;
    objc::addMethod(cls, objc::selector(selector), imp, types(result).c_str());
    objc::registerClassPair(cls);
    return cls;
}

// One instance for the process: AppKit does not retain its delegate.
objc::id delegateInstance() {
    static objc::id instance = [] {
        objc::id cls = makeClass(
            kDelegateClassName, "NSObject", "applicationSupportsSecureRestorableState:",
            reinterpret_cast<objc::Imp>(&supportsSecureRestorableState), objc::kBoolEncoding);
        if (cls == objc::nil) return objc::nil;
        return objc::sendID(objc::sendID(cls, objc::selector("alloc")), objc::selector("init"));
    }();
    return instance;
}

}  // namespace

objc::id sharedApplication() {
    objc::id cls = makeClass(kApplicationClassName, "NSApplication",
                             "terminate:", reinterpret_cast<objc::Imp>(&terminate), 'v');
    if (cls == objc::nil) cls = objc::getClass("NSApplication");
    return objc::sendID(cls, objc::selector("sharedApplication"));
}

ApplicationSession::ApplicationSession(objc::id nsApp, WindowApp& app) : nsApp_(nsApp) {
    g_session = &app;
    objc::send(nsApp_, objc::selector("setDelegate:"), delegateInstance());
}

ApplicationSession::~ApplicationSession() {
    objc::send(nsApp_, objc::selector("setDelegate:"), objc::nil);
    g_session = nullptr;
}

}  // namespace ov
