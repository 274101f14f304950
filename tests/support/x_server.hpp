#pragma once

#include <sys/types.h>

#include <string>

namespace kartovo::testing {

// An Xvfb server of a test's own, on a free display number, so that taking it
// away disturbs no other test. Constructed once it accepts clients; stopped
// when it goes.
class PrivateXServer {
public:
    PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    ~PrivateXServer() { stop(); }

    // The display's name, as DISPLAY takes it (":N").
    const std::string& display() const { return display_; }

    // Ends the server and waits until it is gone.
    void stop();

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace kartovo::testing
