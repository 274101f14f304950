#pragma once

#include "src/main/build_info.hpp"
#include "src/main/options.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kartovo {

// Fills `text` into lines of at most `width` columns, `indent` included, each
// line starting with `indent`; lines are joined by line ends, with none after
// the last. Lines break at spaces (runs of spaces, tabs and line ends count as
// one); a word longer than a whole line is cut at the line's width. A column is
// one character (UTF-8 code point). An empty text gives no lines.
std::string fill(std::string_view text, std::size_t width, std::string_view indent);

// The text "--version" prints: name, version and tag, the authors, and how and
// when the program was built.
std::string version_text(const BuildInfo& info);

// The text "--version-libs" prints: the list of the libraries built in.
std::string libraries_text(const BuildInfo& info);

// What "--license" without a path prints after the licence text: how to save it.
std::string license_notice(std::string_view package_name);

// The banner printed before the game starts.
std::string banner_text();

// Writes `text` to standard output and flushes it. A failure stops the program
// with "Failed to write: " and the system's reason.
void print_or_stop(std::string_view text);

// Writes `text` to a new or truncated file at `path` and reports it on standard
// output; returns the exit status. A file that cannot be created gives the
// two error lines on standard error and status 1; a failure while writing
// stops the program with "Failed to write: " and the system's reason.
int write_license_file(const std::filesystem::path& path, std::string_view text);

// Answers the informational options, in the order version, version-libs,
// license; returns the exit status, or nothing when the options ask to play.
std::optional<int> answer_informational_options(const Opts& opts, const BuildInfo& info);

}  // namespace kartovo
