#pragma once

// A record of every frame for measuring the game from outside: when each frame
// was handed to the display, how many heap allocations the program had made by
// then, how many views it drew and which general commands its pass carried out.
// It is off unless the environment variable KARTOVO_FRAME_LOG names a file; the
// command line and the console output stay as they are.
//
// One line per frame, fields separated by one space:
//
//     frame time_ns allocations views events scale work_ns present_cpu_ns wake_late_ns
//
// - frame: the pass's number, from 0;
// - time_ns: the monotonic clock (CLOCK_MONOTONIC) in nanoseconds, read when the
//   frame's drawing returned;
// - allocations: operator new calls since the program started, or -1 when the
//   program does not count them (only a measuring build does);
// - views: the split-screen views the frame drew;
// - events: the sum of the `FrameEvent` values of the commands the pass carried out.
// - scale: the render scale the frame's views were drawn at, in thousandths of
//   the window's size (1000 at full size).
// - work_ns: nanoseconds from the start of the frame's pass to time_ns, the
//   frame's own time (under a frame limit the time between two lines also holds
//   the limiter's wait), or -1 when the pass did not mark its start.
// - present_cpu_ns: the main thread's CPU time in the frame's presentation, or -1
//   when it was not measured or nothing was presented. A software presentation
//   copies the image to the window system there: a long frame with a long copy
//   is the window system's, not the drawing's.
// - wake_late_ns: how long after the frame limiter's wait before the pass was
//   due to end the pass started, or -1 when no wait came before it. A long frame
//   that is long by this much was woken late by the system, not slowed by its
//   own work.
//
// Recording a frame allocates nothing and writes nothing: lines are formatted into
// a buffer made at start-up, which is written out whole when it is nearly full
// (every few thousand frames) and at the end.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kartovo {

// The general commands a pass can carry out, as bits of the log's events field.
enum class FrameEvent : std::uint32_t {
    ChangeGpu = 1,
    RecreateSwapchain = 2,
    ToggleWireFrame = 4,
    PrintVideoModes = 8,
    ToggleWindowMode = 16,
    Restart = 32,
};

class FrameLog {
public:
    // The environment variable that names the log file.
    static constexpr const char* environment_variable = "KARTOVO_FRAME_LOG";

    // The log named by KARTOVO_FRAME_LOG, created or truncated; none when the
    // variable is unset or empty. A file that cannot be opened stops the program.
    static std::optional<FrameLog> from_environment();
    // The log written to `path`; none when it cannot be opened.
    static std::optional<FrameLog> open(const std::string& path);

    FrameLog(FrameLog&& other) noexcept;
    FrameLog& operator=(FrameLog&&) = delete;
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;
    // Writes what is left and closes the file.
    ~FrameLog();

    // The command `event` was carried out in the current pass.
    void note(FrameEvent event) { events_ |= static_cast<std::uint32_t>(event); }
    // The current frame's pass starts now; `wait_end` is when the frame
    // limiter's wait before it was due to end, if there was one.
    void begin_frame(std::optional<std::chrono::steady_clock::time_point> wait_end = std::nullopt);
    // Ends the current frame, which drew `views` views at render scale `scale`
    // and whose presentation took `present_cpu` of the thread's CPU time, at the
    // clock's present reading.
    void end_frame(std::uint16_t views, float scale = 1.0f,
                   std::optional<std::chrono::nanoseconds> present_cpu = std::nullopt);

    // A measuring build's replaced operator new registers its count here, before
    // `main` starts; the log then records it.
    static void count_allocations_with(std::uint64_t (*allocations)());

private:
    explicit FrameLog(int fd);
    void write_out();

    // Room for a few thousand lines; a line of nine 64-bit numbers, each at most
    // 20 characters and a separator, takes at most `max_line` bytes.
    static constexpr std::size_t buffer_size = 1 << 18;
    static constexpr std::size_t max_line = 9 * 21;

    int fd_ = -1;
    std::unique_ptr<std::array<char, buffer_size>> buffer_;
    std::size_t used_ = 0;
    std::uint64_t frame_ = 0;
    std::uint32_t events_ = 0;
    // When the current frame's pass started; none until it says so.
    std::optional<std::chrono::steady_clock::time_point> began_;
    std::int64_t wake_late_ns_ = -1;
};

}  // namespace kartovo
