#include "host/standin/platform.h"

#include <cstdlib>

#include "host/standin/appkit.h"
#include "host/standin/sdl_backend.h"

namespace ov::standin {
namespace {

// Never destroyed: a window may still be open when the process ends.
std::shared_ptr<Backend>& current() {
    static auto* b = new std::shared_ptr<Backend>;
    return *b;
}

}  // namespace

void Backend::exitProcess() { std::exit(0); }

std::string_view quitReasonName(QuitReason reason) {
    switch (reason) {
        case QuitReason::Dock:
            return "Dock";
        case QuitReason::Logout:
            return "logout";
        case QuitReason::Restart:
            return "restart";
        case QuitReason::Shutdown:
            return "shutdown";
    }
    return "?";
}

void installBackend(std::shared_ptr<Backend> b) {
    resetAppKit();
    current() = std::move(b);
}

Backend& backend() {
    if (!current()) current() = makeSDLBackend();
    // The reference is good only while this backend stays installed or shared elsewhere.
    return *current();
}

}  // namespace ov::standin
