// The kartovo program run as users run it: command lines in, standard output,
// standard error and exit status out, compared byte for byte.
#include "src/main/build_info.hpp"
#include "src/main/info.hpp"
#include "tests/main/run_program.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kartovo::build_info;
using kartovo::testing::ProgramRun;
using kartovo::testing::ProgramSetup;
using kartovo::testing::run_program;

ProgramRun run_kartovo(const std::vector<std::string>& args, const ProgramSetup& setup = {}) {
    return run_program(KARTOVO_EXECUTABLE, args, setup);
}

// Used for trace messages only. The quotes keep an empty argument visible: {"-i", ""} becomes
// "'-i' ''".
std::string join(const std::vector<std::string>& args) {
    std::string joined;
    for (const std::string& arg : args) {
        joined += (joined.empty() ? "'" : " '") + arg + "'";
    }
    return joined;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a mismatch
// in the caller's comparison.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// A fresh directory for files the program writes.
class ScratchDir {
public:
    // mkdtemp replaces the six X's in place with a unique suffix, so it needs a writable string
    // that ends in them.
    ScratchDir() {
        std::string name = (std::filesystem::temp_directory_path() / "kartovo-cli-XXXXXX").string();
        path_ = ::mkdtemp(name.data());
    }
    // Removes whatever the program wrote below the directory as well. Declare the object before
    // the runs that use its path, so that it outlives them.
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The version text, written out from its layout rather than through the code
// under test.
std::string expected_version_text() {
    // The profile, target, compiler and time differ from build to build and are taken from the
    // build information; the name, version and authors are spelled out, so a new release has to
    // change them here too.
    const kartovo::BuildInfo& info = build_info();
    return "\n"
           "kartovo\n"
           "  version 0.1.1 (v0.1.1)\n"
           "  by\n"
           "    Kartovo developers\n"
           "\n"
           "Built as " +
           std::string(info.profile) + "\n  " + std::string(info.target_triple) + "\n  " +
           std::string(info.compiler_version) + "\n  " + std::string(info.build_time) +
           "\n"
           "  no-features\n"
           "\n";
}

// The wrapping is done by kartovo::fill itself, so this text follows any change to fill and does
// not pin down where the lines break.
std::string expected_libraries_text() {
    return "\nLibraries:\n" + kartovo::fill(build_info().libraries, 78, "  ") + "\n\n";
}

// Both help texts start with this string. It has to stay defined above them, since strings at
// namespace scope in one file are initialised in the order of their definitions.
const std::string help_heading =
    "Kartovo 0.1.1\n"
    "Kartovo\n"
    "\n"
    "An abstract split-screen multiplayer racing game.\n"
    "\n"
    "Now also supports game-pads!\n"
    "\n"
    "Usage: kartovo [OPTIONS]\n"
    "\n"
    "Options:\n";

// One line for each option. The README test takes the option names from this string, so an option
// added to the help is looked for there as soon as it is added here.
const std::string short_help =
    help_heading +
    "  -i, --initial-map <ID>         Id of the initial map to play [default: 3]\n"
    "  -f, --frame-limit <FPS>        Max frames to render per second, default 60\n"
    "  -w, --no-full-screen           Sets game in window mode\n"
    "  -b, --bots <N>                 Number of computer drivers in every race [default: 0]\n"
    "  -s, --render-scale <SCALE>     Resolution of the views: auto, or a fixed 0.25 to 1 [default: auto]\n"
    "      --host [<PORT>]            Host a race that other machines can join [default: 41700]\n"
    "      --join <ADDRESS[:PORT]>    Join the race hosted at ADDRESS\n"
    "  -l, --license [<PATH>]         Print the licenses of this program and exit\n"
    "  -v, --version                  Prints the version of this program and exit\n"
    "      --version-libs             Prints the version of all dependencies and exit\n"
    "  -h, --help                     Prints help information\n";

// Adjacent literals are joined without a break, so a paragraph that spans several source lines is
// one long output line; only an explicit \n ends it.
const std::string long_help =
    help_heading +
    "  -i, --initial-map <ID>\n"
    "          Id of the initial map to play.\n"
    "\n"
    "          Currently there are 4 maps numbered from 0 to 3.\n"
    "\n"
    "          [default: 3]\n"
    "\n"
    "  -f, --frame-limit <FPS>\n"
    "          Max frames to render per second, default 60.\n"
    "\n"
    "          If set to 0, no limit will be enforced.\n"
    "\n"
    "  -w, --no-full-screen\n"
    "          Sets game in window mode\n"
    "\n"
    "  -b, --bots <N>\n"
    "          Number of computer drivers in every race.\n"
    "\n"
    "          They race alongside the players, from 0 to 8; they are on the mini-map and in the players' views, "
    "but get no view of their own.\n"
    "\n"
    "          [default: 0]\n"
    "\n"
    "  -s, --render-scale <SCALE>\n"
    "          Resolution of the views: auto, or a fixed 0.25 to 1.\n"
    "\n"
    "          The views are drawn at this share of the window's width and height and scaled up to fill it; the "
    "mini-map and the heads-up display stay sharp. With auto the scale follows the time frames take, down to 0.5, "
    "to hold the frame limit.\n"
    "\n"
    "          [default: auto]\n"
    "\n"
    "      --host [<PORT>]\n"
    "          Host a race that other machines can join.\n"
    "\n"
    "          The race is played here as always, and players of other machines join it with --join; this machine "
    "owns the track, the race and its restart. PORT is the UDP port to listen on, from 1 to 65535.\n"
    "\n"
    "          [default: 41700]\n"
    "\n"
    "      --join <ADDRESS[:PORT]>\n"
    "          Join the race hosted at ADDRESS.\n"
    "\n"
    "          ADDRESS is a host name or an IPv4 address, followed by :PORT when the host does not listen on 41700. "
    "This machine's players race in the host's race, on its track, each with a view here; if the connection is "
    "lost, the race goes on here with them.\n"
    "\n"
    "  -l, --license [<PATH>]\n"
    "          Print the licenses of this program and exit.\n"
    "\n"
    "          If a path is specified as argument, write the licenses text to that file instead of the "
    "terminal.\n"
    "\n"
    "  -v, --version\n"
    "          Prints the version of this program and exit\n"
    "\n"
    "      --version-libs\n"
    "          Prints the version of all dependencies and exit\n"
    "\n"
    "  -h, --help\n"
    "          Prints help information\n";

// A command line that ends with status 0 after printing `out` and nothing else.
struct InformationalCase {
    std::vector<std::string> args;
    std::string out;
};

// The checks are EXPECTs, so one wrong answer does not keep the remaining cases from running, and
// the trace tells which command line failed. Standard error must be empty too, so a stray warning
// counts as a failure.
void expect_informational_answers(std::span<const InformationalCase> cases) {
    for (const InformationalCase& c : cases) {
        SCOPED_TRACE(join(c.args));
        const ProgramRun run = run_kartovo(c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
    }
}

TEST(KartovoCommandLine, HelpIsShortForDashHAndLongForDashDashHelp) {
    // With both spellings given, the long help wins.
    const InformationalCase cases[] = {
        {{"-h"}, short_help},
        {{"--help"}, long_help},
        {{"-h", "--help"}, long_help},
        // Help comes before every other answer.
        {{"--version", "-h"}, short_help},
        {{"-l", "out.txt", "--help"}, long_help},
    };
    expect_informational_answers(cases);
}

// The README's option list is what a new player reads first: every option the
// program's help names is there, with its short name.
TEST(KartovoCommandLine, TheReadmeListsEveryOptionOfTheHelp) {
    std::ifstream readme(KARTOVO_README);
    ASSERT_TRUE(readme) << KARTOVO_README;
    std::stringstream text;
    text << readme.rdbuf();
    const std::string contents = text.str();
    const std::size_t options = contents.find("## Options");
    ASSERT_NE(options, std::string::npos);
    // The section ends at the next heading of the same level. If it is the last one, find gives
    // npos, and npos minus the start is still more than what is left, so substr takes everything
    // to the end of the file.
    const std::string list = contents.substr(options, contents.find("\n## ", options + 1) - options);

    // The short name is optional but belongs to the match when it is there: "-i, --initial-map" is
    // looked up as a whole, so the README must write the pair the same way, while "--host" is
    // looked up alone.
    const std::regex option_line(R"((-[a-z], )?--[a-z-]+)");
    std::size_t named = 0;
    for (auto it = std::sregex_iterator(short_help.begin(), short_help.end(), option_line);
         it != std::sregex_iterator(); ++it) {
        const std::string names = it->str();
        EXPECT_NE(list.find(names), std::string::npos) << "the README's options lack " << names;
        ++named;
    }
    // Guards against a pattern that no longer fits the help's layout, which would make the loop
    // above pass without checking anything. The help names eleven options now, so a few may go
    // before this bound has to change.
    EXPECT_GE(named, 8u) << "the help's options were not found";
}

TEST(KartovoCommandLine, InformationalOptionsAnswerInTheOrderVersionLibrariesLicense) {
    // The notice's own text is pinned byte for byte by LicenseNotice.TellsHowToSaveTheText.
    const std::string license_output = std::string(build_info().license_text) + kartovo::license_notice("kartovo");
    // The order of the arguments does not matter: "--license --version-libs -v" names all three,
    // the version last, and still prints the version alone. In the last case the options for
    // playing are accepted, but the licence text is printed and no game starts.
    const InformationalCase cases[] = {
        {{"--version"}, expected_version_text()},
        {{"-v"}, expected_version_text()},
        {{"--license", "--version-libs", "-v"}, expected_version_text()},
        {{"--version-libs"}, expected_libraries_text()},
        {{"--version-libs", "--license"}, expected_libraries_text()},
        {{"--license"}, license_output},
        {{"-l"}, license_output},
        {{"-i", "2", "-w", "-f", "30", "-l"}, license_output},
    };
    expect_informational_answers(cases);
}

TEST(KartovoCommandLine, LicenseWithAPathWritesTheFileAndSaysSo) {
    const ScratchDir dir;
    const std::string path = (dir.path() / "LICENSE.txt").string();
    // An existing, longer file is truncated, not overwritten in part.
    std::ofstream(path) << std::string(build_info().license_text.size() + 1000, 'x');

    // Five ways to attach the path to the option. In "-l=" the equals sign separates, so the
    // message and the file name must not contain it; in the last form the path follows the letter
    // directly.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--license=" + path}, {"--license", path}, {"-l", path}, {"-l=" + path}, {"-l" + path}}) {
        SCOPED_TRACE(join(args));
        const ProgramRun run = run_kartovo(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "Wrote license texts to: " + path + "\n");
        EXPECT_EQ(run.err, "");
        // Comparing the whole content also shows that the notice printed after the licences on the
        // terminal does not go into the file.
        EXPECT_EQ(read_file(path), build_info().license_text);
    }
}

TEST(KartovoCommandLine, LicensePathIsReportedAsTyped) {
    const ScratchDir dir;
    // The directory has to exist although the path leaves it again at once: the system resolves
    // "sub" before "..", and opening the file would fail without it.
    std::filesystem::create_directory(dir.path() / "sub");
    // Joining paths with / does not simplify them, so the ".." reaches the program. The file then
    // lands in the scratch directory itself, while the message must repeat the longer spelling.
    const std::string typed = (dir.path() / "sub" / ".." / "out.txt").string();
    const ProgramRun run = run_kartovo({"--license=" + typed});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Wrote license texts to: " + typed + "\n");
    EXPECT_EQ(read_file(dir.path() / "out.txt"), build_info().license_text);
}

TEST(KartovoCommandLine, UncreatableLicenseFileEndsWithStatus1) {
    const ScratchDir dir;
    struct Case {
        std::string path;
        std::string reason;
    };
    // The three ways to fail are a parent directory that does not exist, a path that is itself a
    // directory, and an empty path. The reasons are the system's own error texts.
    const Case cases[] = {
        {(dir.path() / "missing" / "LICENSE.txt").string(), "No such file or directory"},
        {dir.path().string(), "Is a directory"},
        {"", "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The equals form carries the empty path as well: "--license=" must count as a path that
        // cannot be opened, not as the bare option, which would print the licences and end with
        // status 0.
        const ProgramRun run = run_kartovo({"--license=" + c.path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "Can't create output file!\nError: " + c.reason + "\n");
    }
}

TEST(KartovoCommandLine, FailedWritesStopTheProgram) {
    // /dev/full accepts the open and refuses every write.
    const ProgramRun to_file = run_kartovo({"--license=/dev/full"});
    // The status tells the two failures apart: 1 when the file cannot be created, 101 when it was
    // opened but a write failed. The "Wrote license texts to" line must not appear here, so
    // standard output stays empty.
    EXPECT_EQ(to_file.status, 101);
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(to_file.err, "Failed to write: No space left on device\n");

    // Playing too: the banner cannot be printed, so the game does not start.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--version"}, {"--version-libs"}, {"--license"}, {"--help"}, {"-w"}}) {
        SCOPED_TRACE(join(args) + " > /dev/full");
        // Without the display variables, "-w" finds no display to open a window on, should it get
        // past the banner. Standard output goes to the device, so only the status and standard
        // error are compared.
        const ProgramRun run =
            run_kartovo(args, {.stdout_path = "/dev/full", .unset_env = {"DISPLAY", "WAYLAND_DISPLAY"}});
        EXPECT_EQ(run.status, 101);
        EXPECT_EQ(run.err, "Failed to write: No space left on device\n");
    }

    // A reader that went away is a failed write too, not a silent death by SIGPIPE.
    ProgramSetup broken_pipe;
    broken_pipe.stdout_broken_pipe = true;
    const ProgramRun to_closed_pipe = run_kartovo({"--version"}, broken_pipe);
    // Death by the signal would leave no message; the status and the text together show that the
    // program saw the write fail and ended by itself.
    EXPECT_EQ(to_closed_pipe.status, 101);
    EXPECT_EQ(to_closed_pipe.err, "Failed to write: Broken pipe\n");
}

TEST(KartovoCommandLine, RejectedCommandLinesEndWithStatus1BeforeAnyOutput) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // The numbers sit on the edges of their ranges. 4294967296 is 2^32, one more than 32 bits
    // hold, and 18446744073709551616 is 2^64. One less than that, 18446744073709551615, still
    // parses as a map number and is turned down only because the maps end at 3, just like 4. "-1"
    // after "-f" is read as its value, not as another option. "-w" takes no value, so "-w3" is
    // reported as a whole.
    const Case cases[] = {
        {{"-i", "abc"}, "--initial-map: invalid value \"abc\": invalid digit found in string"},
        {{"-i", "1.5"}, "--initial-map: invalid value \"1.5\": invalid digit found in string"},
        {{"-f", "-1"}, "--frame-limit: invalid value \"-1\": invalid digit found in string"},
        {{"--frame-limit=-1"}, "--frame-limit: invalid value \"-1\": invalid digit found in string"},
        {{"-f", "4294967296"}, "--frame-limit: invalid value \"4294967296\": number too large to fit in target type"},
        {{"-i", "18446744073709551616"},
         "--initial-map: invalid value \"18446744073709551616\": number too large to fit in target type"},
        {{"-i", ""}, "--initial-map: invalid value \"\": cannot parse integer from empty string"},
        {{"--initial-map="}, "--initial-map: invalid value \"\": cannot parse integer from empty string"},
        {{"-f="}, "--frame-limit: invalid value \"\": cannot parse integer from empty string"},
        {{"-i", "4"}, "--initial-map: there is no map 4, the maps are numbered from 0 to 3"},
        {{"--initial-map=18446744073709551615"},
         "--initial-map: there is no map 18446744073709551615, the maps are numbered from 0 to 3"},
        // A rejected value wins over the informational options.
        {{"--version", "-i", "abc"}, "--initial-map: invalid value \"abc\": invalid digit found in string"},
        {{"--license", "-f", "x"}, "--frame-limit: invalid value \"x\": invalid digit found in string"},
        {{"--version=false"}, "--version: takes no value, but was given \"false\""},
        {{"-i", "1", "--version-libs=true"}, "--version-libs: takes no value, but was given \"true\""},
        {{"--fullscreen"}, "The following argument was not expected: --fullscreen"},
        {{"play"}, "The following argument was not expected: play"},
        {{"a", "b", "c"}, "The following arguments were not expected: a b c"},
        {{"-w3"}, "The following argument was not expected: -w3"},
    };
    // Every rejection has the same frame, "error: " before the message and the usage hint after
    // it, so the table holds just the part between. Empty standard output shows that neither the
    // banner nor an informational answer was printed first.
    for (const Case& c : cases) {
        SCOPED_TRACE(join(c.args));
        const ProgramRun run = run_kartovo(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "error: " + c.error +
                               "\n"
                               "\n"
                               "Usage: kartovo [OPTIONS]\n"
                               "\n"
                               "Run with --help for more information.\n");
    }
}

TEST(KartovoCommandLine, PlayingPrintsTheBannerFirst) {
    // Without a display the game cannot open its window and stops after the
    // banner; what matters here is that the banner comes first and whole.
    const std::string banner =
        "\n"
        " ------------ KARTOVO ----------- \n"
        " - Split-Screen Multiplayer Game  - \n"
        "\n"
        "Have fun, together!\n"
        "\n";
    // Covers the defaults as well as options for playing, which must not change the banner or
    // print anything before it.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"-i", "0", "-f", "0", "-w"}}) {
        SCOPED_TRACE(join(args));
        const ProgramRun run =
            run_kartovo(args, {.stdout_path = "", .unset_env = {"DISPLAY", "WAYLAND_DISPLAY"}});
        // Only the start is compared, so later output is free to differ. Output shorter than the
        // banner is no problem for substr, which returns what there is, and the comparison then
        // fails.
        EXPECT_EQ(run.out.substr(0, banner.size()), banner);
        // Both a normal end and a stop with status 101 are accepted, but not status 1, which would
        // mean that the command line had been rejected.
        EXPECT_TRUE(run.status == 0 || run.status == 101) << run.status;
    }
}

}  // namespace
