#include "base/stop.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

namespace kartovo {

namespace {

StopCauseCheck cause_check = nullptr;

}  // namespace

void set_stop_cause_check(StopCauseCheck check) { cause_check = check; }

void stop(std::string_view message) {
    if (StopCauseCheck check = std::exchange(cause_check, nullptr); check != nullptr) {
        check();
    }
    // Standard output may hold a half-written line (the frame-rate line); flush it
    // first so the stop message is not interleaved with it.
    std::cout.flush();
    std::cerr << message << '\n';
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(stop_exit_status);
}

}  // namespace kartovo
