#include "src/main/build_info.hpp"
#include "src/main/game.hpp"
#include "src/main/info.hpp"
#include "src/main/options.hpp"

#include <csignal>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

int main(int argc, char** argv) {
    // A reader that goes away must show up as a failed write, which stops the
    // program with its reason, not as a silent death by signal.
    std::signal(SIGPIPE, SIG_IGN);

    // A program can be started with no arguments at all, not even its name.
    const std::vector<std::string> args(argc > 0 ? argv + 1 : argv, argv + argc);

    const std::variant<kartovo::Opts, kartovo::CommandLineExit> parsed = kartovo::parse_command_line(args);
    if (const auto* exit = std::get_if<kartovo::CommandLineExit>(&parsed)) {
        std::fputs(exit->err.c_str(), stderr);
        kartovo::print_or_stop(exit->out);
        return exit->status;
    }
    const kartovo::Opts& opts = std::get<kartovo::Opts>(parsed);

    if (const std::optional<int> status = kartovo::answer_informational_options(opts, kartovo::build_info())) {
        return *status;
    }

    kartovo::print_or_stop(kartovo::banner_text());
    return kartovo::run_game({
        .initial_map = opts.initial_map,
        .frame_limit = opts.frame_limit,
        .no_full_screen = opts.no_full_screen,
        .bots = opts.bots,
        .host = opts.host,
        .join = opts.join,
        .render_scale = opts.render_scale,
    });
}
