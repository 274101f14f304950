/*
 * Holds the main loop to a steady frame rate and counts its passes for the frame-rate print. A
 * limit becomes a period once, at start-up; after that each frame's end measures the time since
 * its slot started, sleeps or reports, and moves the slot on. The slot is the only pacing state,
 * so lateness in one frame carries into the next.
 */
#include "src/main/frame_limiter.hpp"

#include <iomanip>
#include <ostream>
#include <sstream>
#include <thread>

namespace kartovo {

std::optional<std::chrono::microseconds> frame_period(std::optional<std::uint32_t> frame_limit) {
    const std::uint32_t limit = frame_limit.value_or(60);
    if (limit == 0) {
        return std::nullopt;
    }
    // Division rounds down: a limit of 60 gives 16666 µs, and 2,000,000 gives 0.
    const std::uint32_t micros = 1'000'000 / limit;
    // Above a million frames per second the period rounds to 0 µs: no frame
    // could meet it, and every frame would be reported overdue. It limits nothing.
    if (micros == 0) {
        return std::nullopt;
    }
    return std::chrono::microseconds(micros);
}

SlotAdvance advance_frame_slot(GameClock::time_point slot, GameClock::time_point now, GameClock::duration period) {
    const GameClock::duration elapsed = now - slot;
    if (elapsed <= period) {
        return SlotAdvance{slot + period, period - elapsed, std::nullopt};
    }
    // With a 10 ms period, a frame of 13 ms moves the slot on by 10 ms, so the next frame starts
    // with 3 ms already used.
    if (elapsed <= 2 * period) {
        return SlotAdvance{slot + period, GameClock::duration::zero(), std::nullopt};
    }
    return SlotAdvance{now, GameClock::duration::zero(),
                       std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()};
}

FrameLimiter::FrameLimiter(std::optional<std::chrono::microseconds> period) : period_(period), slot_(GameClock::now()) {}

void FrameLimiter::end_frame(std::ostream& out) {
    if (!period_) {
        return;
    }
    SlotAdvance advance = advance_frame_slot(slot_, GameClock::now(), *period_);
    if (advance.overdue_micros) {
        out << "Overdue: " << *advance.overdue_micros << '\n';
    }
    wait_end_.reset();
    if (advance.sleep > GameClock::duration::zero()) {
        // The sleep ends where the next slot starts.
        wait_end_ = advance.next_slot;
        std::this_thread::sleep_for(advance.sleep);
    }
    // The planned start is kept, not the time of waking, so oversleeping shortens the next wait.
    slot_ = advance.next_slot;
}

bool FrameLimiter::has_room(GameClock::time_point now) const { return !period_ || now - slot_ <= *period_ / 2; }

std::optional<std::string> FrameRateCounter::pass(std::uint64_t seconds) {
    ++frame_count_;
    if (seconds <= last_second_) {
        return std::nullopt;
    }
    std::ostringstream line;
    // With 120 passes between seconds 3 and 5 this prints 60. The divisor is at least 1 after the
    // check above.
    line << "\rFPS: " << std::setw(4) << frame_count_ / (seconds - last_second_) << ' ';
    last_second_ = seconds;
    frame_count_ = 0;
    return line.str();
}

}  // namespace kartovo
