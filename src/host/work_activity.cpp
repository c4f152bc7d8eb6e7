#include "host/work_activity.h"

#include <cstdint>

namespace ov {
namespace {

// NSActivityUserInitiated: the player asked for this work and waits for it.
constexpr uint64_t kActivityUserInitiated = 0x00FFFFFFull;
constexpr const char* kReason = "Checking, downloading or installing Orrin Vale";

objc::id processInfo() {
    return objc::sendID(objc::getClass("NSProcessInfo"), objc::selector("processInfo"));
}

}  // namespace

void WorkActivity::hold(bool working) {
    if (working == (token_ != objc::nil)) return;
    if (working) {
        objc::id token =
            objc::sendID(processInfo(), objc::selector("beginActivityWithOptions:reason:"),
                         kActivityUserInitiated, objc::nsString(kReason));
        // Returned autoreleased; the activity's token is kept until it ends.
        token_ = objc::sendID(token, objc::selector("retain"));
    } else {
        objc::send(processInfo(), objc::selector("endActivity:"), token_);
        objc::send(token_, objc::selector("release"));
        token_ = objc::nil;
    }
}

}  // namespace ov
