// Only macOS translocates applications; elsewhere the path alone tells (translocatedPath).
#include "selfupdate/app_bundle.h"

namespace ov {

bool systemSaysTranslocated(const std::string& bundle) {
    (void)bundle;
    return false;
}

}  // namespace ov
