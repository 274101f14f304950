/*
 * Checks how the program's arguments become options or an error to exit with. Most tests are
 * tables: each row's arguments go through parse_command_line, which returns either the options or
 * an exit with a status and texts, and the row says which one is expected. The refused rows must
 * give status 1 and an error that ends with the same usage lines. The last tests cover the number
 * parsing and its reasons, whose words also appear in the command line's errors.
 */
#include "src/main/options.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <variant>
#include <vector>

namespace {

using kartovo::CommandLineExit;
using kartovo::Opts;
using kartovo::ParseIntError;
using kartovo::parse_command_line;
using kartovo::parse_unsigned;

// Quotes each argument for the failure trace, so that an empty one or one with spaces can be seen:
// "-l" and an empty path become '-l' ''. No arguments give an empty text.
std::string join(const std::vector<std::string>& args) {
    std::string joined;
    for (const std::string& arg : args) {
        joined += (joined.empty() ? "'" : " '") + arg + "'";
    }
    return joined;
}

// Each row names only the options it changes and the rest keep their defaults, so comparing the
// whole structure also shows that an argument changed nothing else.
TEST(ParseCommandLine, BuildsTheOptions) {
    using Path = std::filesystem::path;
    const Opts defaults;
    struct Case {
        std::vector<std::string> args;
        Opts opts;
    };
    // A value may follow as the next argument, after "=" or, for a short option, directly. Flags
    // can be run together with one option that takes a value at the end: "-wi=0" is "-w" and
    // "-i=0". Only the first "=" separates, so "-l=a=b" gives the path "a=b", while "=x" as an
    // argument of its own keeps its sign.
    const Case cases[] = {
        {{}, defaults},
        {{"-i", "0"}, {.initial_map = 0}},
        {{"--initial-map", "2"}, {.initial_map = 2}},
        {{"--initial-map=1"}, {.initial_map = 1}},
        {{"-i=1"}, {.initial_map = 1}},
        {{"-i1"}, {.initial_map = 1}},
        {{"-i", "+2"}, {.initial_map = 2}},
        {{"-i", "003"}, {.initial_map = 3}},
        {{"-f", "0"}, {.frame_limit = 0}},
        {{"--frame-limit=4294967295"}, {.frame_limit = 4294967295u}},
        {{"-w"}, {.no_full_screen = true}},
        {{"--no-full-screen", "--no-full-screen"}, {.no_full_screen = true}},
        {{"-wi=0"}, {.initial_map = 0, .no_full_screen = true}},
        {{"-wf", "30"}, {.frame_limit = 30, .no_full_screen = true}},
        {{"-l"}, {.license = std::optional<Path>()}},
        {{"--license"}, {.license = std::optional<Path>()}},
        {{"-l", "out.txt"}, {.license = Path("out.txt")}},
        {{"--license=out.txt"}, {.license = Path("out.txt")}},
        {{"-l=out.txt"}, {.license = Path("out.txt")}},
        {{"-l=a=b"}, {.license = Path("a=b")}},
        {{"-l", "=x"}, {.license = Path("=x")}},
        {{"-l", ""}, {.license = Path("")}},
        {{"--license="}, {.license = Path("")}},
        // An option after "-l" is not its path.
        {{"-l", "-v"}, {.license = std::optional<Path>(), .version = true}},
        {{"-v"}, {.version = true}},
        {{"--version-libs"}, {.version_libs = true}},
        {{"-i", "0", "-f", "144", "-w", "-l", "x", "-v", "--version-libs"},
         {.initial_map = 0,
          .frame_limit = 144,
          .no_full_screen = true,
          .license = Path("x"),
          .version = true,
          .version_libs = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(join(c.args));
        const auto parsed = parse_command_line(c.args);
        // The text after the assertion is evaluated only when it fails. That matters because
        // std::get throws if the result does not hold the exit.
        ASSERT_TRUE(std::holds_alternative<Opts>(parsed)) << std::get<CommandLineExit>(parsed).err;
        EXPECT_EQ(std::get<Opts>(parsed), c.opts);
    }
}

TEST(ParseCommandLine, TakesZeroToEightComputerDrivers) {
    struct Case {
        std::vector<std::string> args;
        // The type in the row decides what is expected: a number means the options with that many
        // drivers, a text means the error.
        std::variant<std::uint8_t, std::string> bots_or_error;
    };
    // The numbers are written as std::uint8_t because a plain int would narrow, which the variant
    // does not accept. 264 is a telling value: cut to eight bits it would be 264 - 256 = 8, a
    // count that is allowed. Twenty nines do not fit even 64 bits, so they get the reason for
    // overflow and not the one for the range.
    const Case cases[] = {
        {{}, std::uint8_t{0}},
        {{"-b", "0"}, std::uint8_t{0}},
        {{"--bots", "8"}, std::uint8_t{8}},
        {{"--bots=3"}, std::uint8_t{3}},
        {{"-b3"}, std::uint8_t{3}},
        {{"-wb=1"}, std::uint8_t{1}},
        {{"-b", "9"}, "--bots: there can be 0 to 8 computer drivers, not 9"},
        // Past the eight bits the count is kept in: not wrapped round to a small number.
        {{"-b", "264"}, "--bots: there can be 0 to 8 computer drivers, not 264"},
        {{"-b", "-1"}, "--bots: invalid value \"-1\": invalid digit found in string"},
        {{"--bots", "three"}, "--bots: invalid value \"three\": invalid digit found in string"},
        {{"--bots="}, "--bots: invalid value \"\": cannot parse integer from empty string"},
        {{"-b", "99999999999999999999"},
         "--bots: invalid value \"99999999999999999999\": number too large to fit in target type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(join(c.args));
        const auto parsed = parse_command_line(c.args);
        // get_if gives null when the row holds an error text, so the loop goes on to the checks of
        // the exit below.
        if (const auto* bots = std::get_if<std::uint8_t>(&c.bots_or_error)) {
            ASSERT_TRUE(std::holds_alternative<Opts>(parsed)) << std::get<CommandLineExit>(parsed).err;
            EXPECT_EQ(std::get<Opts>(parsed).bots, *bots);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<CommandLineExit>(parsed));
        const CommandLineExit& exit = std::get<CommandLineExit>(parsed);
        EXPECT_EQ(exit.status, 1);
        EXPECT_EQ(exit.out, "");
        // The error names the option by its long form even where the row used "-b".
        EXPECT_EQ(exit.err, "error: " + std::get<std::string>(c.bots_or_error) +
                                "\n\nUsage: kartovo [OPTIONS]\n\nRun with --help for more information.\n");
    }
}

// Both options are checked in every accepted row, so one that sets the host must also leave join
// empty, and the other way round.
TEST(ParseCommandLine, HostsOrJoinsARaceAcrossMachines) {
    using kartovo::net::Endpoint;
    struct Case {
        std::vector<std::string> args;
        // The options' host and join, or the error.
        std::variant<std::pair<std::optional<std::uint16_t>, std::optional<Endpoint>>, std::string> result;
    };
    using Both = std::pair<std::optional<std::uint16_t>, std::optional<Endpoint>>;
    // Port 41700 is used when none is given, by host and by join alike. A number out of range is
    // shown bare, as in "not 65536", and anything that is no number is shown in quotes. An option
    // after a bare "--host" is not taken for its port, so "--host --join x" reaches the check that
    // the two exclude each other, in either order.
    const Case cases[] = {
        {{}, Both{}},
        {{"--host"}, Both{41700, std::nullopt}},
        {{"--host", "5000"}, Both{5000, std::nullopt}},
        {{"--host=65535"}, Both{65535, std::nullopt}},
        {{"-w", "--host"}, Both{41700, std::nullopt}},
        {{"--host", "-w"}, Both{41700, std::nullopt}},
        {{"--join", "10.0.0.7"}, Both{std::nullopt, Endpoint{"10.0.0.7", 41700}}},
        {{"--join", "racer-2.lan:5000"}, Both{std::nullopt, Endpoint{"racer-2.lan", 5000}}},
        {{"--join=localhost:1"}, Both{std::nullopt, Endpoint{"localhost", 1}}},
        {{"--host", "0"}, "--host: a port is a number from 1 to 65535, not 0"},
        {{"--host", "65536"}, "--host: a port is a number from 1 to 65535, not 65536"},
        {{"--host", "80a"}, "--host: a port is a number from 1 to 65535, not \"80a\""},
        {{"--host="}, "--host: a port is a number from 1 to 65535, not \"\""},
        {{"--join", "10.0.0.7:0"}, "--join: a port is a number from 1 to 65535, not 0"},
        {{"--join", "10.0.0.7:"}, "--join: a port is a number from 1 to 65535, not \"\""},
        {{"--join", ":5000"},
         "--join: an address is a host name or an IPv4 address, optionally followed by :PORT, not \":5000\""},
        // Nothing that a resolver or a console could read as more than a name.
        {{"--join", "a b"},
         "--join: an address is a host name or an IPv4 address, optionally followed by :PORT, not \"a b\""},
        {{"--join", "-rf"},
         "--join: an address is a host name or an IPv4 address, optionally followed by :PORT, not \"-rf\""},
        {{"--join", "host;reboot"},
         "--join: an address is a host name or an IPv4 address, optionally followed by :PORT, not \"host;reboot\""},
        {{"--join", std::string(254, 'a')},
         "--join: an address is a host name or an IPv4 address, optionally followed by :PORT, not \"" +
             std::string(254, 'a') + "\""},
        {{"--host", "--join", "x"}, "--host excludes --join"},
        {{"--join", "x", "--host"}, "--host excludes --join"},
        // The host owns the race: its track and its drivers.
        {{"--join", "x", "-b", "2"}, "--bots excludes --join"},
        {{"--join", "x", "-i", "1"}, "--initial-map excludes --join"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(join(c.args));
        const auto parsed = parse_command_line(c.args);
        // A row with a pair expects success and ends here; the others go on to the error.
        if (const auto* both = std::get_if<Both>(&c.result)) {
            ASSERT_TRUE(std::holds_alternative<Opts>(parsed)) << std::get<CommandLineExit>(parsed).err;
            EXPECT_EQ(std::get<Opts>(parsed).host, both->first);
            EXPECT_EQ(std::get<Opts>(parsed).join, both->second);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<CommandLineExit>(parsed));
        const CommandLineExit& exit = std::get<CommandLineExit>(parsed);
        EXPECT_EQ(exit.status, 1);
        // The whole text is compared, so the refused address must be shown exactly as it was
        // given.
        EXPECT_EQ(exit.err, "error: " + std::get<std::string>(c.result) +
                                "\n\nUsage: kartovo [OPTIONS]\n\nRun with --help for more information.\n");
    }
}

// Auto is kept as an absent scale, so giving "auto" and leaving the option out must have the same
// result.
TEST(ParseCommandLine, TakesARenderScaleOfAutoOrAQuarterToOne) {
    struct Case {
        std::vector<std::string> args;
        // A fixed scale, auto (absent), or the error.
        std::variant<std::optional<float>, std::string> scale_or_error;
    };
    // The common part of the errors. It ends with a space and the refused value follows without
    // quotes, so an empty value leaves nothing after "not ".
    const std::string why = "the render scale is auto or a number from 0.25 to 1, not ";
    // The accepted scales, 0.25, 0.5, 0.75 and 1, are exact in binary, so they can be compared
    // without a tolerance. "1e0" is refused for its form although its value would be in range.
    // "nan" needs its own row because every comparison with it is false, so a plain test for too
    // small or too large would let it through.
    const Case cases[] = {
        {{}, std::optional<float>()},
        {{"--render-scale", "auto"}, std::optional<float>()},
        {{"-s", "0.5"}, std::optional<float>(0.5f)},
        {{"--render-scale=1"}, std::optional<float>(1.0f)},
        {{"-s0.25"}, std::optional<float>(0.25f)},
        {{"-ws", ".75"}, std::optional<float>(0.75f)},
        {{"-s", "1.0"}, std::optional<float>(1.0f)},
        {{"-s", "0.2"}, "--render-scale: " + why + "0.2"},
        {{"-s", "1.01"}, "--render-scale: " + why + "1.01"},
        {{"-s", "0"}, "--render-scale: " + why + "0"},
        {{"-s", "-0.5"}, "--render-scale: " + why + "-0.5"},
        {{"-s", "Auto"}, "--render-scale: " + why + "Auto"},
        {{"-s", "1e0"}, "--render-scale: " + why + "1e0"},
        {{"-s", "nan"}, "--render-scale: " + why + "nan"},
        {{"-s", "0.5.0"}, "--render-scale: " + why + "0.5.0"},
        {{"-s", "."}, "--render-scale: " + why + "."},
        {{"--render-scale="}, "--render-scale: " + why},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(join(c.args));
        const auto parsed = parse_command_line(c.args);
        // An absent scale is still a value of this alternative, so the pointer is not null for the
        // auto rows, and the empty optional is what gets compared.
        if (const auto* scale = std::get_if<std::optional<float>>(&c.scale_or_error)) {
            ASSERT_TRUE(std::holds_alternative<Opts>(parsed)) << std::get<CommandLineExit>(parsed).err;
            EXPECT_EQ(std::get<Opts>(parsed).render_scale, *scale);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<CommandLineExit>(parsed));
        const CommandLineExit& exit = std::get<CommandLineExit>(parsed);
        EXPECT_EQ(exit.status, 1);
        EXPECT_EQ(exit.out, "");
        EXPECT_EQ(exit.err, "error: " + std::get<std::string>(c.scale_or_error) +
                                "\n\nUsage: kartovo [OPTIONS]\n\nRun with --help for more information.\n");
    }
}

TEST(ParseCommandLine, RejectsWhatIsNotAnOption) {
    // Covers unknown and shortened names, a missing value, options given twice, extra arguments
    // and numbers in a wrong form. In "-l a b" the path takes only the first word, so "b" is left
    // over. After "--" even "-v" is no longer an option.
    const std::vector<std::vector<std::string>> rejected = {
        {"-x"},     {"--initial"},     {"-i"},       {"-i", "1", "-i", "2"}, {"-l", "a", "-l", "b"},
        {"extra"},  {"-l", "a", "b"},  {"--", "-v"}, {"-i", "-1"},           {"-i", " 1"},
        {"-i", "0x1"},
        // A flag takes no value, not even one that would read as true or false.
        {"--version=false"}, {"--version-libs=yes"}, {"--no-full-screen=0"}, {"--version="}, {"-v=1"},
        {"--help=all"},
    };
    for (const std::vector<std::string>& args : rejected) {
        SCOPED_TRACE(join(args));
        const auto parsed = parse_command_line(args);
        ASSERT_TRUE(std::holds_alternative<CommandLineExit>(parsed));
        const CommandLineExit& exit = std::get<CommandLineExit>(parsed);
        EXPECT_EQ(exit.status, 1);
        EXPECT_EQ(exit.out, "");
        // The reason differs from row to row, so only the start and the end of the text are
        // checked here.
        EXPECT_TRUE(exit.err.starts_with("error: ")) << exit.err;
        EXPECT_TRUE(exit.err.ends_with("\n\nUsage: kartovo [OPTIONS]\n\nRun with --help for more information.\n"))
            << exit.err;
    }
}

// Here the order and the spelling of the left-over arguments matter: they must appear as they were
// typed, without those that were understood.
TEST(ParseCommandLine, ShowsUnexpectedArgumentsAsGivenInTheirOrder) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // One left-over argument gives the singular sentence, several give the plural. In "a -w3 -i 1
    // b" the pair "-i 1" is read and drops out, which leaves "a -w3 b". In "-l x x -w3 x" the
    // first "x" is the path, and the two others stay on their own sides of "-w3" although they
    // look the same as the path.
    const Case cases[] = {
        {{"a", "b", "c"}, "The following arguments were not expected: a b c"},
        {{"a", "-w", "--bogus", "-x", "b"}, "The following arguments were not expected: a --bogus -x b"},
        // A cluster of flags with a tail that is no option is shown whole, not
        // as the tail the parser could not read.
        {{"-w3"}, "The following argument was not expected: -w3"},
        {{"-w=1"}, "The following argument was not expected: -w=1"},
        {{"-v=1"}, "The following argument was not expected: -v=1"},
        {{"-wvx"}, "The following argument was not expected: -wvx"},
        {{"-x3"}, "The following argument was not expected: -x3"},
        {{"a", "-w3", "-i", "1", "b"}, "The following arguments were not expected: a -w3 b"},
        {{"-l", "x", "x", "-w3", "x"}, "The following arguments were not expected: x -w3 x"},
        // The tail must not turn into an option of its own ("--version") or
        // the end of the options ("--").
        {{"-w-version"}, "The following argument was not expected: -w-version"},
        {{"-w-", "-v"}, "The following argument was not expected: -w-"},
        // An option's value is a value, whatever it looks like.
        {{"-i", "-w3"}, "--initial-map: invalid value \"-w3\": invalid digit found in string"},
        {{"-wf", "-w=1"}, "--frame-limit: invalid value \"-w=1\": invalid digit found in string"},
        {{"--", "-w3"}, "The following arguments were not expected: -- -w3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(join(c.args));
        const auto parsed = parse_command_line(c.args);
        ASSERT_TRUE(std::holds_alternative<CommandLineExit>(parsed));
        const CommandLineExit& exit = std::get<CommandLineExit>(parsed);
        EXPECT_EQ(exit.status, 1);
        // The full text is compared, so an argument that is missing, repeated or moved fails the
        // row.
        EXPECT_EQ(exit.err,
                  "error: " + c.error + "\n\nUsage: kartovo [OPTIONS]\n\nRun with --help for more information.\n");
    }
}

// Each text is parsed at two widths, so the table shows which results depend on the size of the
// target type and which on the text alone.
TEST(ParseUnsigned, AcceptsDecimalDigitsAndNamesTheReasonOtherwise) {
    struct Case {
        std::string text;
        std::expected<std::uint64_t, ParseIntError> u64;
        std::expected<std::uint32_t, ParseIntError> u32;
    };
    // The value it returns converts to either of the two result types, so one helper serves both
    // columns.
    const auto error = [](ParseIntError e) { return std::unexpected(e); };
    // 4294967295 is the largest 32-bit value, and one more overflows only the narrow column.
    // 18446744073709551616 is 2 to the 64th and overflows both. A leading plus is allowed once,
    // but a minus is not, even before 0. In the last row the digits overflow before the "x" is
    // reached, so the parser may not report the overflow until it knows that the rest are digits.
    const Case cases[] = {
        {"0", 0, 0},
        {"+7", 7, 7},
        {"0042", 42, 42},
        {"4294967295", 4294967295u, 4294967295u},
        {"4294967296", 4294967296u, error(ParseIntError::PosOverflow)},
        {"18446744073709551615", 18446744073709551615u, error(ParseIntError::PosOverflow)},
        {"18446744073709551616", error(ParseIntError::PosOverflow), error(ParseIntError::PosOverflow)},
        {"", error(ParseIntError::Empty), error(ParseIntError::Empty)},
        {"+", error(ParseIntError::InvalidDigit), error(ParseIntError::InvalidDigit)},
        {"++1", error(ParseIntError::InvalidDigit), error(ParseIntError::InvalidDigit)},
        {"-1", error(ParseIntError::InvalidDigit), error(ParseIntError::InvalidDigit)},
        {"-0", error(ParseIntError::InvalidDigit), error(ParseIntError::InvalidDigit)},
        {" 1", error(ParseIntError::InvalidDigit), error(ParseIntError::InvalidDigit)},
        {"1 ", error(ParseIntError::InvalidDigit), error(ParseIntError::InvalidDigit)},
        {"abc", error(ParseIntError::InvalidDigit), error(ParseIntError::InvalidDigit)},
        {"1e3", error(ParseIntError::InvalidDigit), error(ParseIntError::InvalidDigit)},
        {"٣", error(ParseIntError::InvalidDigit), error(ParseIntError::InvalidDigit)},
        // A text that is no number at all is named so, however long it is.
        {"99999999999999999999x", error(ParseIntError::InvalidDigit), error(ParseIntError::InvalidDigit)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        // Two results are equal only if both hold the same number or both hold the same reason, so
        // one comparison covers success and failure.
        EXPECT_EQ(parse_unsigned<std::uint64_t>(c.text), c.u64);
        EXPECT_EQ(parse_unsigned<std::uint32_t>(c.text), c.u32);
    }
}

// The command line puts these words at the end of its own errors, as in the row for "-b -1" above,
// so changing one here changes those texts too.
TEST(ParseUnsigned, DescribesEachReason) {
    EXPECT_EQ(kartovo::describe(ParseIntError::Empty), "cannot parse integer from empty string");
    EXPECT_EQ(kartovo::describe(ParseIntError::InvalidDigit), "invalid digit found in string");
    EXPECT_EQ(kartovo::describe(ParseIntError::PosOverflow), "number too large to fit in target type");
}

}  // namespace
