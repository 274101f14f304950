// The window system on an X server of the test's own that goes away.
#include "base/stop.hpp"
#include "tests/support/x_server.hpp"
#include "window/system.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace windowing {
namespace {

using kartovo::testing::PrivateXServer;

// When the server goes away while a frame is presented, the device can report
// the lost surface before the window system reads the broken connection: the
// stop for that symptom must still name the display as the cause. A stop while
// the display is there keeps its own message.
TEST(LostDisplayDeathTest, AStopNamesALostDisplayAsItsCause) {
    struct Case {
        const char* what;
        bool server_goes;
        std::string expected;
    };
    PrivateXServer server;
    const std::string display = server.display();
    const Case cases[] = {
        {"the server is there", false, "^Failed to present: SurfaceLostKhr\\(SurfaceLostKhr\\)\n$"},
        {"the server went away", true,
         "^Lost the X display \"" + display + "\": the connection to its server broke\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                ::setenv("DISPLAY", display.c_str(), 1);
                auto system = WindowSystem::create();
                if (!system) {
                    std::_Exit(2);
                }
                if (c.server_goes) {
                    server.stop();
                }
                kartovo::stop("Failed to present: SurfaceLostKhr(SurfaceLostKhr)");
            },
            testing::ExitedWithCode(101), c.expected);
    }
}

}  // namespace
}  // namespace windowing
