/*
 * Builds the texts the program prints instead of a game, or just before one, and writes them out.
 * Control enters through answer_informational_options, which picks the first option given, has its
 * text built from the BuildInfo fields and hands that to print_or_stop or write_license_file.
 * Lists of names and libraries go through fill, which measures in characters rather than bytes. A
 * write that fails ends the program in stop_on_write_error, while a file that cannot be opened
 * only gives status 1.
 */
#include "src/main/info.hpp"

#include "base/stop.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kartovo {
namespace {

// In UTF-8 each byte after a character's first has the form 10xxxxxx, so 0xA9 & 0xC0 gives 0x80.
bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Counts the bytes that start a character, so "é", two bytes long, is one column.
std::size_t columns(std::string_view text) {
    std::size_t count = 0;
    for (const char byte : text) {
        count += is_continuation_byte(byte) ? 0 : 1;
    }
    return count;
}

// The byte length of the first `n` characters of `text`.
std::size_t prefix_bytes(std::string_view text, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t taken = 0; at < text.size(); ++at) {
        // Continuation bytes leave the count alone, so the loop stops at the first byte of
        // character n and never inside one. For "aéb" and n = 2 it returns 3; a text with no more
        // than n characters gives its full size.
        if (!is_continuation_byte(text[at]) && taken++ == n) {
            break;
        }
    }
    return at;
}

[[noreturn]] void stop_on_write_error(int error) { stop("Failed to write: " + std::string(std::strerror(error))); }

void print_error(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

}  // namespace

std::string fill(std::string_view text, std::size_t width, std::string_view indent) {
    // At least one column per line, so that a too-wide indent still makes progress.
    const std::size_t room = std::max<std::size_t>(width > columns(indent) ? width - columns(indent) : 1, 1);
    std::vector<std::string> lines;
    std::string line;
    std::size_t line_columns = 0;

    constexpr std::string_view spaces = " \t\n\r";
    std::size_t at = text.find_first_not_of(spaces);
    while (at != std::string_view::npos) {
        // The last word has no space after it; the minimum turns npos into the text's size, and
        // the search that follows then ends the loop.
        const std::size_t end = std::min(text.find_first_of(spaces, at), text.size());
        std::string_view word = text.substr(at, end - at);
        at = text.find_first_not_of(spaces, end);

        std::size_t word_columns = columns(word);
        // The 1 is the joining space. With width 10 and a two-column indent, room is 8: a line of
        // 3 columns still takes a word of 4, but not one of 5.
        if (line_columns > 0 && line_columns + 1 + word_columns <= room) {
            line += ' ';
            line += word;
            line_columns += 1 + word_columns;
            continue;
        }
        if (line_columns > 0) {
            lines.push_back(std::move(line));
            line.clear();
        }
        // With room 8, a word of 20 columns gives two full lines, and its last 4 columns start a
        // line that later words may join.
        while (word_columns > room) {
            const std::size_t cut = prefix_bytes(word, room);
            lines.emplace_back(word.substr(0, cut));
            word.remove_prefix(cut);
            word_columns -= room;
        }
        line = word;
        line_columns = word_columns;
    }
    if (line_columns > 0) {
        lines.push_back(std::move(line));
    }

    std::string filled;
    for (const std::string& filled_line : lines) {
        if (!filled.empty()) {
            filled += '\n';
        }
        filled += indent;
        filled += filled_line;
    }
    return filled;
}

std::string version_text(const BuildInfo& info) {
    std::string authors(info.authors);
    // Continues behind the two characters just put in, so "a:b:c" becomes "a, b, c".
    for (std::size_t at = authors.find(':'); at != std::string::npos; at = authors.find(':', at + 2)) {
        authors.replace(at, 1, ", ");
    }
    std::string out = "\n";
    out += std::string(info.package_name) + "\n";
    out += "  version " + std::string(info.version) + " (" + std::string(info.version_tag) + ")\n";
    out += "  by\n";
    out += fill(authors, 76, "    ") + "\n";
    out += "\n";
    out += "Built as " + std::string(info.profile) + "\n";
    out += "  " + std::string(info.target_triple) + "\n";
    out += "  " + std::string(info.compiler_version) + "\n";
    out += "  " + std::string(info.build_time) + "\n";
    out += "  no-features\n";
    out += "\n";
    return out;
}

std::string libraries_text(const BuildInfo& info) {
    return "\nLibraries:\n" + fill(info.libraries, 78, "  ") + "\n\n";
}

std::string license_notice(std::string_view package_name) {
    return std::string(80, '=') + "\n" +
           "\n"
           "NOTICE\n"
           "\n"
           "If this list is too long for you terminal, you might want to save the content to\n"
           "a file by providing a file path to --license and open it with a text editor.\n"
           "\n"
           "For instance type:\n"
           "  " +
           std::string(package_name) + " --license=LICENSE.txt\n" + "\n";
}

std::string banner_text() {
    return "\n"
           " ------------ KARTOVO ----------- \n"
           " - Split-Screen Multiplayer Game  - \n"
           "\n"
           "Have fun, together!\n"
           "\n";
}

void print_or_stop(std::string_view text) {
    // Clears any older error, so that a failure which sets no errno is reported as EIO and not
    // with an unrelated reason.
    errno = 0;
    // Output may sit in the stream's buffer, so a failure may show only in the flush.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        stop_on_write_error(errno != 0 ? errno : EIO);
    }
}

int write_license_file(const std::filesystem::path& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Saved first, because the printing below may change errno.
        const int error = errno;
        print_error("Can't create output file!\n");
        print_error("Error: " + std::string(std::strerror(error)) + "\n");
        return 1;
    }
    // Unbuffered writes: each failure is seen at once, and nothing is left to
    // flush but what close reports (a network file system may report a failed
    // write only then).
    while (!text.empty()) {
        // May take only part of the text; the loop then goes on with the rest.
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            stop_on_write_error(errno);
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    // An interrupted close is not repeated: the descriptor may already be released, and its number
    // reused.
    if (::close(fd) != 0 && errno != EINTR) {
        stop_on_write_error(errno);
    }
    print_or_stop("Wrote license texts to: " + path.string() + "\n");
    return 0;
}

std::optional<int> answer_informational_options(const Opts& opts, const BuildInfo& info) {
    if (opts.version) {
        print_or_stop(version_text(info));
        return 0;
    }
    if (opts.version_libs) {
        print_or_stop(libraries_text(info));
        return 0;
    }
    if (opts.license) {
        // The outer optional says that the option was given, the inner one that it came with a
        // path.
        if (*opts.license) {
            return write_license_file(**opts.license, info.license_text);
        }
        print_or_stop(std::string(info.license_text) + license_notice(info.package_name));
        return 0;
    }
    return std::nullopt;
}

}  // namespace kartovo
