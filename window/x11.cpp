#include "window/x11.hpp"

#include "base/stop.hpp"

#include <X11/Xlib.h>

#include <string>

namespace windowing {

namespace {

// Xlib calls this once it finds the connection broken, on the thread of the
// failed call, and exits the process itself if it returns; the connection is
// unusable by then, so only the display's name is read from it.
int stop_for_lost_display(Display* display) {
    const char* name = display != nullptr ? DisplayString(display) : nullptr;
    kartovo::stop("Lost the X display" + (name != nullptr ? " \"" + std::string(name) + "\"" : std::string()) +
                  ": the connection to its server broke");
}

}  // namespace

void stop_on_lost_display() { XSetIOErrorHandler(stop_for_lost_display); }

}  // namespace windowing
