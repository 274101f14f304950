#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/net/transport.hpp"

namespace kartovo {

// The command-line options. main parses them once and keeps them, read-only,
// for the whole run.
struct Opts {
    // Id of the map of the first race, below preset_count.
    std::uint64_t initial_map = 3;
    // Frames per second to aim for; absent means 60, 0 means no limit.
    std::optional<std::uint32_t> frame_limit{};
    // Start windowed instead of full-screen.
    bool no_full_screen = false;
    // Computer drivers in every race, up to `max_bots`.
    std::uint8_t bots = 0;
    // Host a race across machines on this UDP port.
    std::optional<std::uint16_t> host{};
    // Join the race of this host. Never together with `host`.
    std::optional<net::Endpoint> join{};
    // The share of the window's size the views are drawn at, 0.25 to 1; absent:
    // chosen while playing to hold the frame limit.
    std::optional<float> render_scale{};
    // Absent: play. Present without a path: print the licence text. Present
    // with a path: write the licence text to that file.
    std::optional<std::optional<std::filesystem::path>> license{};
    // Print the version text and end.
    bool version = false;
    // Print the library list and end.
    bool version_libs = false;

    friend bool operator==(const Opts&, const Opts&) = default;
};

// The most computer drivers a race can have.
inline constexpr std::uint8_t max_bots = 8;

// A run that the command line alone ends: the help (status 0) or a rejected
// command line (status 1, error and usage on standard error).
struct CommandLineExit {
    int status = 0;
    std::string out;  // for standard output
    std::string err;  // for standard error

    friend bool operator==(const CommandLineExit&, const CommandLineExit&) = default;
};

// Parses the arguments that follow the program name. "-h" asks for the short
// help, "--help" for the long help with each option's full description.
std::variant<Opts, CommandLineExit> parse_command_line(const std::vector<std::string>& args);

// A render scale as the command line gives it: "auto" (absent), or a decimal
// number from 0.25 to 1 ("0.5", "1", ".75"); otherwise why not.
std::expected<std::optional<float>, std::string> parse_render_scale(std::string_view text);

enum class HelpDetail { Short, Long };

// The help text that "-h" (Short) or "--help" (Long) prints.
std::string help_text(HelpDetail detail);

// Why a text is not an unsigned decimal integer.
enum class ParseIntError { Empty, InvalidDigit, PosOverflow };

// "cannot parse integer from empty string", "invalid digit found in string" or
// "number too large to fit in target type".
std::string_view describe(ParseIntError error);

// Parses `text` as an unsigned decimal integer of type T: digits only, with one
// optional leading "+"; no spaces, signs or prefixes otherwise.
template <std::unsigned_integral T>
std::expected<T, ParseIntError> parse_unsigned(std::string_view text) {
    std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
    if (text.empty()) {
        return std::unexpected(ParseIntError::Empty);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::unexpected(ParseIntError::InvalidDigit);
    }
    T value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::result_out_of_range) {
        return std::unexpected(ParseIntError::PosOverflow);
    }
    return value;
}

}  // namespace kartovo
