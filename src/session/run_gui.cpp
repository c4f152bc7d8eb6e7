#include "session/app.h"

namespace ov {

Error runGUI(const launcherEnv& env) {
    App* app = newApp(env);
    // The start-up task may patch the view before the window exists; the first frame shows
    // whatever it has reached by then.
    app->startBoot();
    return runWindow(*app);
}

}  // namespace ov
