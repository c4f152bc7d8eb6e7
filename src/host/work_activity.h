// Keeps App Nap away while the session works. A hidden or minimised application is slowed down
// by the system unless it holds an activity; a download that crawls while the player looks
// elsewhere is what that would cost.
#pragma once

#include "host/objc_bridge.h"

namespace ov {

class WorkActivity {
  public:
    WorkActivity() = default;
    ~WorkActivity() { hold(false); }
    WorkActivity(const WorkActivity&) = delete;
    WorkActivity& operator=(const WorkActivity&) = delete;

    // Begins the activity when working turns true and ends it when it turns false.
    void hold(bool working);

  private:
    objc::id token_ = objc::nil;  // retained while held
};

}  // namespace ov
