#include "src/main/options.hpp"

#include "src/logic/preset_worlds.hpp"
#include "src/main/build_info.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>
#include <utility>

namespace kartovo {
namespace {

constexpr std::string_view app_name = "Kartovo";
constexpr std::string_view about_text =
    "Kartovo\n"
    "\n"
    "An abstract split-screen multiplayer racing game.\n"
    "\n"
    "Now also supports game-pads!";

enum class ValueKind { None, Required, Optional };

// What the help says about an option; the parser is set up from the same names.
struct OptionDoc {
    std::string_view short_name;  // without the dash; empty if there is none
    std::string_view long_name;   // without the dashes
    ValueKind value_kind = ValueKind::None;
    std::string_view value_name;
    std::string_view default_value;
    std::string_view help;
    std::string_view long_help;  // empty: the long help is the help
};

constexpr OptionDoc initial_map_doc{
    "i", "initial-map", ValueKind::Required, "ID", "3",
    "Id of the initial map to play",
    "Id of the initial map to play.\n\nCurrently there are 4 maps numbered from 0 to 3."};
constexpr OptionDoc frame_limit_doc{
    "f", "frame-limit", ValueKind::Required, "FPS", "",
    "Max frames to render per second, default 60",
    "Max frames to render per second, default 60.\n\nIf set to 0, no limit will be enforced."};
constexpr OptionDoc bots_doc{
    "b", "bots", ValueKind::Required, "N", "0",
    "Number of computer drivers in every race",
    "Number of computer drivers in every race.\n\nThey race alongside the players, from 0 to 8; they are on the "
    "mini-map and in the players' views, but get no view of their own."};
constexpr OptionDoc render_scale_doc{
    "s", "render-scale", ValueKind::Required, "SCALE", "auto",
    "Resolution of the views: auto, or a fixed 0.25 to 1",
    "Resolution of the views: auto, or a fixed 0.25 to 1.\n\nThe views are drawn at this share of the window's "
    "width and height and scaled up to fill it; the mini-map and the heads-up display stay sharp. With auto the scale "
    "follows the time frames take, down to 0.5, to hold the frame limit."};
constexpr OptionDoc host_doc{
    "", "host", ValueKind::Optional, "PORT", "41700",
    "Host a race that other machines can join",
    "Host a race that other machines can join.\n\nThe race is played here as always, and players of other machines "
    "join it with --join; this machine owns the track, the race and its restart. PORT is the UDP port to listen on, "
    "from 1 to 65535."};
constexpr OptionDoc join_doc{
    "", "join", ValueKind::Required, "ADDRESS[:PORT]", "",
    "Join the race hosted at ADDRESS",
    "Join the race hosted at ADDRESS.\n\nADDRESS is a host name or an IPv4 address, followed by :PORT when the host "
    "does not listen on 41700. This machine's players race in the host's race, on its track, each with a view "
    "here; if the connection is lost, the race goes on here with them."};
constexpr OptionDoc no_full_screen_doc{
    "w", "no-full-screen", ValueKind::None, "", "", "Sets game in window mode", ""};
constexpr OptionDoc license_doc{
    "l", "license", ValueKind::Optional, "PATH", "",
    "Print the licenses of this program and exit",
    "Print the licenses of this program and exit.\n\nIf a path is specified as argument, write the licenses "
    "text to that file instead of the terminal."};
constexpr OptionDoc version_doc{
    "v", "version", ValueKind::None, "", "", "Prints the version of this program and exit", ""};
constexpr OptionDoc version_libs_doc{
    "", "version-libs", ValueKind::None, "", "", "Prints the version of all dependencies and exit", ""};
constexpr OptionDoc help_doc{"h", "help", ValueKind::None, "", "", "Prints help information", ""};

constexpr OptionDoc option_docs[] = {initial_map_doc, frame_limit_doc, no_full_screen_doc, bots_doc,
                                     render_scale_doc, host_doc,      join_doc,          license_doc,
                                     version_doc,     version_libs_doc, help_doc};

// The parser's form of the names: "-i,--initial-map".
std::string parser_names(const OptionDoc& doc) {
    std::string names;
    if (!doc.short_name.empty()) {
        names = "-" + std::string(doc.short_name) + ",";
    }
    return names + "--" + std::string(doc.long_name);
}

// The help's form of the names and value: "-i, --initial-map <ID>".
std::string help_names(const OptionDoc& doc) {
    std::string names = doc.short_name.empty() ? "    " : "-" + std::string(doc.short_name) + ", ";
    names += "--" + std::string(doc.long_name);
    if (doc.value_kind == ValueKind::Required) {
        names += " <" + std::string(doc.value_name) + ">";
    } else if (doc.value_kind == ValueKind::Optional) {
        names += " [<" + std::string(doc.value_name) + ">]";
    }
    return names;
}

std::string usage_line() { return "Usage: " + std::string(build_info().package_name) + " [OPTIONS]\n"; }

// Adds `text` (which may hold several lines) indented by `indent`; empty lines
// stay empty rather than carrying trailing spaces.
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
    while (true) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!line.empty()) {
            out += indent;
            out += line;
        }
        out += '\n';
        if (end == std::string_view::npos) {
            return;
        }
        text.remove_prefix(end + 1);
    }
}

// The help in the parser's own formatting hook, so that the parser and the
// program print the same text.
class HelpFormatter final : public CLI::FormatterBase {
public:
    std::string make_help(const CLI::App*, std::string, CLI::AppFormatMode mode) const override {
        return help_text(mode == CLI::AppFormatMode::All ? HelpDetail::Long : HelpDetail::Short);
    }
};

// Value check of an unsigned integer option of type T.
template <std::unsigned_integral T>
CLI::Validator unsigned_check() {
    return CLI::Validator(
        [](const std::string& text) -> std::string {
            const std::expected<T, ParseIntError> value = parse_unsigned<T>(text);
            return value ? "" : "invalid value \"" + text + "\": " + std::string(describe(value.error()));
        },
        "");
}

// Value check of a map id, after unsigned_check.
CLI::Validator map_id_check() {
    return CLI::Validator(
        [](const std::string& text) -> std::string {
            const std::uint64_t id = parse_unsigned<std::uint64_t>(text).value_or(0);
            if (id < preset_count) {
                return "";
            }
            return "there is no map " + std::to_string(id) + ", the maps are numbered from 0 to " +
                   std::to_string(preset_count - 1);
        },
        "");
}

// Value check of a number of computer drivers, after unsigned_check.
CLI::Validator bots_check() {
    return CLI::Validator(
        [](const std::string& text) -> std::string {
            const std::uint64_t count = parse_unsigned<std::uint64_t>(text).value_or(0);
            if (count <= max_bots) {
                return "";
            }
            return "there can be 0 to " + std::to_string(max_bots) + " computer drivers, not " + text;
        },
        "");
}

// Value check of a render scale.
CLI::Validator render_scale_check() {
    return CLI::Validator(
        [](const std::string& text) -> std::string {
            auto scale = parse_render_scale(text);
            return scale ? "" : scale.error();
        },
        "");
}

// Value check of a port to host on, unless the option came without one.
CLI::Validator port_check(const std::string& no_value) {
    return CLI::Validator(
        [no_value](const std::string& text) -> std::string {
            if (text == no_value) {
                return "";
            }
            const std::expected<std::uint16_t, std::string> port = net::parse_port(text);
            return port ? "" : port.error();
        },
        "");
}

// Value check of a host to join.
CLI::Validator endpoint_check() {
    return CLI::Validator(
        [](const std::string& text) -> std::string {
            const std::expected<net::Endpoint, std::string> endpoint = net::parse_endpoint(text);
            return endpoint ? "" : endpoint.error();
        },
        "");
}

const OptionDoc* find_short(char name) {
    const auto* doc = std::ranges::find_if(
        option_docs, [name](const OptionDoc& doc) { return doc.short_name == std::string_view(&name, 1); });
    return doc == std::ranges::end(option_docs) ? nullptr : doc;
}

// Marks an argument that split_values took apart because a cluster of flags
// ends in something that is not an option ("-w3", "-w=1"). The parser would
// report only the piece it could not read, and in a form nobody typed ("-3",
// "-=1"); the marked argument reaches it whole, as a positional argument it
// has no place for, so the report can show it as given. No argument can hold
// a NUL character, so no typed argument can look marked.
constexpr char unexpected_mark = '\0';

// The number of leading characters of `arg` ("-wvi3") that are a dash and
// options taking no value ("-wv").
std::size_t flag_cluster_length(const std::string& arg) {
    std::size_t at = 1;
    while (at < arg.size() && find_short(arg[at]) && find_short(arg[at])->value_kind == ValueKind::None) {
        ++at;
    }
    return at;
}

// Whether the parser takes the argument after `arg` as `arg`'s value, whatever
// that argument looks like: `arg` names an option that requires a value and
// does not carry one ("-i", "--frame-limit", "-wf").
bool takes_next_argument(const std::string& arg) {
    if (arg.starts_with("--")) {
        return std::ranges::any_of(option_docs, [&arg](const OptionDoc& doc) {
            return doc.value_kind == ValueKind::Required && arg == "--" + std::string(doc.long_name);
        });
    }
    if (arg.size() < 2 || arg[0] != '-') {
        return false;
    }
    const std::size_t at = flag_cluster_length(arg);
    return at + 1 == arg.size() && find_short(arg[at]) && find_short(arg[at])->value_kind == ValueKind::Required;
}

// The parser reads "-i=3" as the value "=3" and "--initial-map=" as a missing
// value. Here a short option that takes a value may be followed by "=" and
// the value, also at the end of a cluster of flags ("-wi=3"), and an empty
// value after "=" stays an (empty) value. A cluster of flags followed by
// anything else gives its flags and the whole argument, marked as unexpected.
// Values and arguments after "--" are left alone.
std::vector<std::string> split_values(const std::vector<std::string>& args) {
    std::vector<std::string> split;
    bool options_ended = false;
    bool is_value = false;
    for (const std::string& arg : args) {
        if (options_ended || std::exchange(is_value, false)) {
            split.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            split.push_back(arg);
            continue;
        }
        is_value = takes_next_argument(arg);
        if (arg.size() > 2 && arg[0] == '-' && arg[1] != '-') {
            const std::size_t at = flag_cluster_length(arg);
            if (at + 1 < arg.size() && find_short(arg[at]) && arg[at + 1] == '=') {
                split.push_back(arg.substr(0, at + 1));
                split.push_back(arg.substr(at + 2));
                continue;
            }
            if (at > 1 && at < arg.size() && !find_short(arg[at])) {
                split.push_back(arg.substr(0, at));
                split.push_back(unexpected_mark + arg);
                continue;
            }
        }
        const bool empty_long_value = std::ranges::any_of(option_docs, [&arg](const OptionDoc& doc) {
            return doc.value_kind != ValueKind::None && arg == "--" + std::string(doc.long_name) + "=";
        });
        if (empty_long_value) {
            split.push_back(arg.substr(0, arg.size() - 1));
            split.emplace_back();
            continue;
        }
        split.push_back(arg);
    }
    return split;
}

// The parser's report of arguments it had no place for, with the arguments
// in the order given (the parser itself lists them last first) and marked
// ones as they were typed.
std::string unexpected_arguments_message(const std::vector<std::string>& unexpected) {
    std::string message = unexpected.size() > 1 ? "The following arguments were not expected:"
                                                : "The following argument was not expected:";
    for (const std::string& arg : unexpected) {
        message += ' ';
        message += arg.starts_with(unexpected_mark) ? arg.substr(1) : arg;
    }
    return message;
}

// The parser would take "--version=false" as the flag turned off and
// "--version-libs=yes" as the flag given; a flag takes no value, so both are
// rejected like any other value the option does not take.
void reject_flag_values(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--") {
            return;
        }
        for (const OptionDoc& doc : option_docs) {
            const std::string prefix = "--" + std::string(doc.long_name) + "=";
            if (doc.value_kind == ValueKind::None && arg.starts_with(prefix)) {
                throw CLI::ArgumentMismatch("--" + std::string(doc.long_name) + ": takes no value, but was given \"" +
                                            arg.substr(prefix.size()) + "\"");
            }
        }
    }
}

// A command line the parser rejected for `reason`.
CommandLineExit rejected(std::string_view reason) {
    return CommandLineExit{
        .status = 1,
        .out = "",
        .err = "error: " + std::string(reason) + "\n\n" + usage_line() + "\nRun with --help for more information.\n",
    };
}

// What the parser records for "--license" given without a value; no argument
// can hold a NUL character, so no typed path can be mistaken for it.
const std::string no_value_marker(1, '\0');

}  // namespace

std::string_view describe(ParseIntError error) {
    switch (error) {
        case ParseIntError::Empty:
            return "cannot parse integer from empty string";
        case ParseIntError::InvalidDigit:
            return "invalid digit found in string";
        case ParseIntError::PosOverflow:
            return "number too large to fit in target type";
    }
    return "invalid integer";
}

std::string help_text(HelpDetail detail) {
    std::string out = std::string(app_name) + " " + std::string(build_info().version) + "\n";
    out += about_text;
    out += "\n\n" + usage_line() + "\nOptions:\n";

    std::size_t names_width = 0;
    for (const OptionDoc& doc : option_docs) {
        names_width = std::max(names_width, help_names(doc).size());
    }
    bool first = true;
    for (const OptionDoc& doc : option_docs) {
        const std::string names = help_names(doc);
        const std::string default_note =
            doc.default_value.empty() ? "" : "[default: " + std::string(doc.default_value) + "]";
        if (detail == HelpDetail::Short) {
            out += "  " + names + std::string(names_width - names.size() + 4, ' ') + std::string(doc.help);
            out += default_note.empty() ? "\n" : " " + default_note + "\n";
            continue;
        }
        if (!first) {
            out += '\n';
        }
        first = false;
        out += "  " + names + "\n";
        append_indented(out, doc.long_help.empty() ? doc.help : doc.long_help, "          ");
        if (!default_note.empty()) {
            out += "\n          " + default_note + "\n";
        }
    }
    return out;
}

std::expected<std::optional<float>, std::string> parse_render_scale(std::string_view text) {
    if (text == "auto") {
        return std::optional<float>();
    }
    const auto rejected = [&] {
        return std::unexpected("the render scale is auto or a number from 0.25 to 1, not " + std::string(text));
    };
    // Digits with at most one point: no signs, exponents, spaces or names
    // ("inf", "nan") that a float parser would take.
    const std::size_t point = text.find('.');
    const bool one_point = point == std::string_view::npos || text.find('.', point + 1) == std::string_view::npos;
    if (text.empty() || text == "." || !one_point || text.find_first_not_of("0123456789.") != std::string_view::npos) {
        return rejected();
    }
    float scale = 0.0f;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), scale);
    if (error != std::errc() || end != text.data() + text.size() || !(scale >= 0.25f && scale <= 1.0f)) {
        return rejected();
    }
    return std::optional<float>(scale);
}

std::variant<Opts, CommandLineExit> parse_command_line(const std::vector<std::string>& args) {
    CLI::App app{std::string(about_text), std::string(app_name)};
    app.formatter(std::make_shared<HelpFormatter>());
    // The help flag goes last in the list, as the help shows it.
    app.set_help_flag();

    Opts opts;
    std::string initial_map;
    std::string frame_limit;
    std::string bots;
    std::string host;
    std::string join;
    std::string render_scale;
    std::string license;
    CLI::Option* initial_map_option =
        app.add_option(parser_names(initial_map_doc), initial_map, std::string(initial_map_doc.help))
            ->type_name(std::string(initial_map_doc.value_name))
            ->check(unsigned_check<std::uint64_t>())
            ->check(map_id_check());
    CLI::Option* frame_limit_option =
        app.add_option(parser_names(frame_limit_doc), frame_limit, std::string(frame_limit_doc.help))
            ->type_name(std::string(frame_limit_doc.value_name))
            ->check(unsigned_check<std::uint32_t>());
    app.add_flag(parser_names(no_full_screen_doc), opts.no_full_screen, std::string(no_full_screen_doc.help));
    CLI::Option* bots_option = app.add_option(parser_names(bots_doc), bots, std::string(bots_doc.help))
                                   ->type_name(std::string(bots_doc.value_name))
                                   ->check(unsigned_check<std::uint64_t>())
                                   ->check(bots_check());
    CLI::Option* host_option = app.add_option(parser_names(host_doc), host, std::string(host_doc.help))
                                   ->type_name(std::string(host_doc.value_name))
                                   ->expected(0, 1)
                                   ->default_str(no_value_marker)
                                   ->check(port_check(no_value_marker));
    CLI::Option* join_option = app.add_option(parser_names(join_doc), join, std::string(join_doc.help))
                                   ->type_name(std::string(join_doc.value_name))
                                   ->check(endpoint_check())
                                   ->excludes(host_option)
                                   ->excludes(bots_option)
                                   ->excludes(initial_map_option);
    CLI::Option* render_scale_option =
        app.add_option(parser_names(render_scale_doc), render_scale, std::string(render_scale_doc.help))
            ->type_name(std::string(render_scale_doc.value_name))
            ->check(render_scale_check());
    CLI::Option* license_option =
        app.add_option(parser_names(license_doc), license, std::string(license_doc.help))
            ->type_name(std::string(license_doc.value_name))
            ->expected(0, 1)
            ->default_str(no_value_marker);
    app.add_flag(parser_names(version_doc), opts.version, std::string(version_doc.help));
    app.add_flag(parser_names(version_libs_doc), opts.version_libs, std::string(version_libs_doc.help));
    app.set_help_flag("-" + std::string(help_doc.short_name), std::string(help_doc.help));
    app.set_help_all_flag("--" + std::string(help_doc.long_name), std::string(help_doc.help));

    try {
        reject_flag_values(args);
        // The parser takes the arguments in reverse order.
        std::vector<std::string> reversed = split_values(args);
        std::ranges::reverse(reversed);
        app.parse(reversed);
    } catch (const CLI::CallForAllHelp&) {
        return CommandLineExit{.status = 0, .out = app.help("", CLI::AppFormatMode::All), .err = ""};
    } catch (const CLI::CallForHelp&) {
        return CommandLineExit{.status = 0, .out = app.help(), .err = ""};
    } catch (const CLI::ExtrasError&) {
        return rejected(unexpected_arguments_message(app.remaining()));
    } catch (const CLI::ParseError& error) {
        return rejected(error.what());
    }

    // The checks above have accepted the numbers.
    if (initial_map_option->count() > 0) {
        opts.initial_map = *parse_unsigned<std::uint64_t>(initial_map);
    }
    if (frame_limit_option->count() > 0) {
        opts.frame_limit = *parse_unsigned<std::uint32_t>(frame_limit);
    }
    if (bots_option->count() > 0) {
        opts.bots = static_cast<std::uint8_t>(*parse_unsigned<std::uint64_t>(bots));
    }
    if (render_scale_option->count() > 0) {
        opts.render_scale = *parse_render_scale(render_scale);
    }
    if (host_option->count() > 0) {
        // The parser checks no empty value ("--host="): this does.
        const std::expected<std::uint16_t, std::string> port =
            host == no_value_marker ? net::default_port : net::parse_port(host);
        if (!port) {
            return rejected("--host: " + port.error());
        }
        opts.host = *port;
    }
    if (join_option->count() > 0) {
        opts.join = *net::parse_endpoint(join);
    }
    if (license_option->count() > 0) {
        opts.license.emplace();
        if (license != no_value_marker) {
            opts.license->emplace(license);
        }
    }
    return opts;
}

}  // namespace kartovo
