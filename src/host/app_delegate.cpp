#include "host/app_delegate.h"

namespace ov {
namespace {

constexpr const char* kClassName = "OrrinValeAppDelegate";
constexpr objc::Word kTerminateCancel = 0;
constexpr objc::Word kTerminateNow = 1;

// The session the delegate ends; main thread only, like every AppKit call.
WindowApp* g_session = nullptr;

objc::Word applicationShouldTerminate(objc::id, objc::SEL, objc::id) {
    if (g_session == nullptr) return kTerminateNow;
    g_session->RequestClose();
    return kTerminateCancel;
}

// One instance for the process: the class can be registered only once, and AppKit does not
// retain its delegate.
objc::id delegateInstance() {
    static objc::id instance = [] {
        objc::id cls = objc::getClass(kClassName);
        if (cls == objc::nil) {
            cls = objc::allocateClassPair(objc::getClass("NSObject"), kClassName);
            if (cls == objc::nil) return objc::nil;
            objc::addMethod(cls, objc::selector("applicationShouldTerminate:"),
                            reinterpret_cast<objc::Imp>(&applicationShouldTerminate), "Q@:@");
            objc::registerClassPair(cls);
        }
        return objc::sendID(objc::sendID(cls, objc::selector("alloc")), objc::selector("init"));
    }();
    return instance;
}

}  // namespace

TerminationDelegate::TerminationDelegate(objc::id nsApp, WindowApp& app) : nsApp_(nsApp) {
    g_session = &app;
    objc::send(nsApp_, objc::selector("setDelegate:"), delegateInstance());
}

TerminationDelegate::~TerminationDelegate() {
    objc::send(nsApp_, objc::selector("setDelegate:"), objc::nil);
    g_session = nullptr;
}

}  // namespace ov
