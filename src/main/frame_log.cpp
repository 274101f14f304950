/*
 * Formats one line per frame into a fixed buffer and hands the buffer to the file in large writes.
 * A frame is opened by begin_frame, gathers event bits through note, and is closed by end_frame,
 * which writes the line and clears the per-frame state. Whatever is still buffered goes out in the
 * destructor.
 */
#include "src/main/frame_log.hpp"

#include <cmath>

#include "base/stop.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace kartovo {

namespace {

// Set during static initialisation, before any log exists; read-only afterwards.
using AllocationCounter = std::uint64_t (*)();
// Constant initialisation makes this null before any other static initialiser runs, so a counter
// registered from another source file cannot be overwritten later.
constinit AllocationCounter counted_allocations = nullptr;

// Appends `value` and a separator at `out`; the room was checked by the caller.
char* put(char* out, char* end, std::int64_t value, char separator) {
    out = std::to_chars(out, end, value).ptr;
    *out++ = separator;
    return out;
}

}  // namespace

void FrameLog::count_allocations_with(std::uint64_t (*allocations)()) { counted_allocations = allocations; }

std::optional<FrameLog> FrameLog::from_environment() {
    const char* path = std::getenv(environment_variable);
    if (path == nullptr || *path == '\0') {
        return std::nullopt;
    }
    std::optional<FrameLog> log = open(path);
    if (!log) {
        stop(std::string("Cannot open the frame log ") + path + ": " + std::strerror(errno));
    }
    return log;
}

std::optional<FrameLog> FrameLog::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return std::nullopt;
    }
    return FrameLog(fd);
}

FrameLog::FrameLog(int fd) : fd_(fd), buffer_(std::make_unique<std::array<char, buffer_size>>()) {}

// A descriptor of -1 marks the moved-from log: its destructor returns before it reaches the null
// buffer, and the file is closed once, by the new owner. Lines already buffered move along with
// used_.
FrameLog::FrameLog(FrameLog&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      used_(std::exchange(other.used_, 0)),
      frame_(other.frame_),
      events_(other.events_),
      began_(other.began_),
      wake_late_ns_(other.wake_late_ns_) {}

FrameLog::~FrameLog() {
    if (fd_ < 0) {
        return;
    }
    write_out();
    ::close(fd_);
}

void FrameLog::begin_frame(std::optional<std::chrono::steady_clock::time_point> wait_end) {
    began_ = std::chrono::steady_clock::now();
    wake_late_ns_ = -1;
    if (wait_end) {
        const auto late = std::chrono::duration_cast<std::chrono::nanoseconds>(*began_ - *wait_end);
        // Clamped to 0, since -1 already means that no wait came before the frame.
        wake_late_ns_ = std::max<std::int64_t>(0, late.count());
    }
}

void FrameLog::end_frame(std::uint16_t views, float scale, std::optional<std::chrono::nanoseconds> present_cpu) {
    // Read before any formatting, so the log's own work stays out of both times. One reading
    // serves both fields.
    const auto reading = std::chrono::steady_clock::now();
    const auto now = reading.time_since_epoch();
    const std::int64_t work_ns =
        began_ ? std::chrono::duration_cast<std::chrono::nanoseconds>(reading - *began_).count() : -1;
    const std::int64_t allocations =
        counted_allocations != nullptr ? static_cast<std::int64_t>(counted_allocations()) : -1;
    char* const start = buffer_->data() + used_;
    char* const end = buffer_->data() + buffer_size;
    char* out = start;
    out = put(out, end, static_cast<std::int64_t>(frame_), ' ');
    out = put(out, end, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), ' ');
    out = put(out, end, allocations, ' ');
    out = put(out, end, views, ' ');
    out = put(out, end, events_, ' ');
    // A scale of 0.75 is logged as 750.
    out = put(out, end, static_cast<std::int64_t>(std::lround(scale * 1000.0f)), ' ');
    out = put(out, end, work_ns, ' ');
    out = put(out, end, present_cpu ? present_cpu->count() : -1, ' ');
    out = put(out, end, wake_late_ns_, '\n');
    used_ += static_cast<std::size_t>(out - start);
    ++frame_;
    events_ = 0;
    // A frame that ends without a new begin_frame then logs -1 instead of a time from an old
    // start.
    began_.reset();
    wake_late_ns_ = -1;
    // Checked after each line so that the next has its 189 bytes; put relies on this and does not
    // look at the conversion's error.
    if (buffer_size - used_ < max_line) {
        write_out();
    }
}

void FrameLog::write_out() {
    std::size_t written = 0;
    while (written < used_) {
        const ssize_t n = ::write(fd_, buffer_->data() + written, used_ - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A measurement that cannot be written is lost, but the game goes on.
        if (n <= 0) {
            break;
        }
        // A write may take only part of the buffer; the loop goes on from there.
        written += static_cast<std::size_t>(n);
    }
    // Emptied even after a failed write, or the next line would have no room.
    used_ = 0;
}

}  // namespace kartovo
