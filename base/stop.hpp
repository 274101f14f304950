#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace kartovo {

// Exit status of a program that cannot go on (a failed start-up step, a failed
// frame or a broken internal contract).
inline constexpr int stop_exit_status = 101;

// Writes `message` and a line end to standard error, flushes standard output and
// ends the process with `stop_exit_status`. The one way the program stops.
[[noreturn]] void stop(std::string_view message);

// A look for a deeper cause, run once by the next stop before it writes its
// message: a failure can be the symptom of another (a lost display makes the
// present fail), and the check may stop in the stop's place with the root
// cause. It is cleared before it runs, so a stop inside it is final. Null
// removes it.
using StopCauseCheck = void (*)();
void set_stop_cause_check(StopCauseCheck check);

// An error type that can describe itself for the stop message.
template <class E>
concept DebugDescribable = requires(const E& error) {
    { debug_string(error) } -> std::convertible_to<std::string>;
};

// The value of `result`, or a stop with "called `Result::unwrap()` on an `Err`
// value: " and the error's debug form.
template <class T, DebugDescribable E>
T unwrap(std::expected<T, E>&& result) {
    if (!result) {
        stop("called `Result::unwrap()` on an `Err` value: " + std::string(debug_string(result.error())));
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

}  // namespace kartovo
