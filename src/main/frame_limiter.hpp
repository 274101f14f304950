#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace kartovo {

using GameClock = std::chrono::steady_clock;

// The target time per frame for a frame limit (absent: 60 per second), in
// whole microseconds; none for a limit of 0 or one too high to leave a period.
std::optional<std::chrono::microseconds> frame_period(std::optional<std::uint32_t> frame_limit);

// What the end of one frame does with its slot.
struct SlotAdvance {
    GameClock::time_point next_slot;
    // How long to sleep before the next frame.
    GameClock::duration sleep{0};
    // The whole microseconds since the slot started, when the frame ran more
    // than two periods late and the slots start over from now.
    std::optional<std::int64_t> overdue_micros;
};

// Drift-free pacing: a frame that ends within its period sleeps out the rest
// and the next slot starts exactly one period later; one that ends within two
// periods does not sleep, and the next frames catch up; a later one is overdue
// and the slots restart at `now`.
SlotAdvance advance_frame_slot(GameClock::time_point slot, GameClock::time_point now, GameClock::duration period);

// Paces the main loop to the frame period; does nothing without one.
class FrameLimiter {
public:
    explicit FrameLimiter(std::optional<std::chrono::microseconds> period);

    // Ends the current frame: sleeps when the frame was early, and writes an
    // "Overdue: " line to `out` when it was far too late.
    void end_frame(std::ostream& out);
    // Whether the current frame has used at most half of its slot by `now`;
    // always without a limit.
    bool has_room(GameClock::time_point now) const;
    // The instant the last frame's wait was due to end; none when it did not
    // wait. A next frame that starts well after it was woken late, by the
    // system rather than by its own work.
    std::optional<GameClock::time_point> wait_end() const { return wait_end_; }

private:
    std::optional<std::chrono::microseconds> period_;
    GameClock::time_point slot_;
    std::optional<GameClock::time_point> wait_end_;
};

// The frame-rate print: counts passes and, on the first pass after each whole
// second of the game clock, gives the self-overwriting line.
class FrameRateCounter {
public:
    // One pass at `seconds` whole seconds of the game clock; the text to print
    // ("\rFPS: " and the passes per second right-aligned in 4 columns and a
    // space) when a new second has begun.
    std::optional<std::string> pass(std::uint64_t seconds);

private:
    std::uint64_t last_second_ = 0;
    std::uint64_t frame_count_ = 0;
};

}  // namespace kartovo
