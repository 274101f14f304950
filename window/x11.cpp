#include "window/x11.hpp"

#include "base/stop.hpp"
#include "window/glfw.hpp"

#include <X11/Xlib.h>

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <string>

namespace windowing {

namespace {

// Xlib calls this once it finds the connection broken, on the thread of the
// failed call, and exits the process itself if it returns; the connection is
// unusable by then, so only the display's name is read from it.
int stop_for_lost_display(Display* display) {
    const char* name = display != nullptr ? DisplayString(display) : nullptr;
    // The cause is known: no round trip on the broken connection from in here.
    kartovo::set_stop_cause_check(nullptr);
    kartovo::stop("Lost the X display" + (name != nullptr ? " \"" + std::string(name) + "\"" : std::string()) +
                  ": the connection to its server broke");
}

// The server going away often shows first as a failed present, the device's
// own report of a lost surface. A round trip on the connection reaches the
// handler above if the connection is the real cause; a working connection
// answers and the stop goes on with its own message.
void look_for_lost_display() {
    if (Display* display = glfwGetX11Display(); display != nullptr) {
        XSync(display, False);
    }
}

}  // namespace

void stop_on_lost_display() {
    XSetIOErrorHandler(stop_for_lost_display);
    kartovo::set_stop_cause_check(look_for_lost_display);
}

}  // namespace windowing
