// The build information is generated from the build's own metadata; these
// checks hold it against what the compiler sees of the same libraries.
#include "src/main/build_info.hpp"

#define GLFW_INCLUDE_NONE
#include <CLI/Version.hpp>
#include <GLFW/glfw3.h>
#include <SDL2/SDL_version.h>
#include <cereal/version.hpp>
#include <glm/detail/setup.hpp>
#include <vulkan/vulkan_core.h>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using kartovo::build_info;

// A dot goes in only once the text holds something, so {1, 2, 3} gives "1.2.3" and an empty list
// gives an empty string.
std::string dotted(std::initializer_list<int> parts) {
    std::string text;
    for (const int part : parts) {
        if (!text.empty()) {
            text += '.';
        }
        text += std::to_string(part);
    }
    return text;
}

// Gives one part more than there are separators: "a, b" split at ", " gives "a" and "b", and an
// empty text gives one empty part. The parts are copies, so the text may be a temporary. The
// separator must not be empty, or nothing would be removed and the loop would not end.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
    std::vector<std::string> parts;
    while (true) {
        const std::size_t end = text.find(separator);
        parts.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(end + separator.size());
    }
}

// std::tolower is undefined for most negative values, which a plain char can hold, so the lambda
// takes an unsigned char.
std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

const std::string rule(80, '-');

// popen hands the command to a shell, which makes the quotes and redirections in the callers'
// commands work. The exit status is dropped: callers learn of a failure from output that is empty
// or lacks what they look for.
std::string command_output(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string output;
    std::array<char, 4096> buffer;
    while (pipe && !std::feof(pipe.get())) {
        // The count fread returns is the length appended, so a short last read adds no stale bytes
        // of the buffer.
        output.append(buffer.data(), std::fread(buffer.data(), 1, buffer.size(), pipe.get()));
    }
    return output;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST(BuildInfo, DescribesThisBuild) {
    const kartovo::BuildInfo& info = build_info();
    EXPECT_EQ(info.package_name, "kartovo");
    EXPECT_EQ(info.version, "0.1.1");
    EXPECT_EQ(info.version_tag, "v0.1.1");
    EXPECT_EQ(info.authors, "Kartovo developers");
    EXPECT_EQ(info.profile, lower(KARTOVO_BUILD_TYPE));
    EXPECT_TRUE(std::regex_match(std::string(info.target_triple), std::regex("[a-z0-9_]+(-[a-z0-9_]+){1,3}")))
        << info.target_triple;
    // The compiler that built this test built the program.
    EXPECT_TRUE(info.compiler_version.ends_with(" " + dotted({__GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__})))
        << info.compiler_version;
    EXPECT_TRUE(std::regex_match(std::string(info.build_time),
                                 std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] "
                                            "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                            "[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] \\+0000")))
        << info.build_time;
}

TEST(BuildInfo, ListsEveryLibraryBuiltInWithItsVersionInNameOrder) {
    const std::vector<std::string> libraries = split(build_info().libraries, ", ");
    // The versions come from macros of the headers compiled in here, so a library upgrade moves
    // the expectation without an edit. The compiler's entry holds its major version twice: GCC
    // 13.2.0 would be "gcc-13 13.2.0".
    const std::set<std::string> expected = {
        "cereal " + dotted({CEREAL_VERSION_MAJOR, CEREAL_VERSION_MINOR, CEREAL_VERSION_PATCH}),
        std::string("CLI11 ") + CLI11_VERSION,
        "enet " + dotted({ENET_VERSION_MAJOR, ENET_VERSION_MINOR, ENET_VERSION_PATCH}),
        "gcc-" + std::to_string(__GNUC__) + " " + dotted({__GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__}),
        "glfw " + dotted({GLFW_VERSION_MAJOR, GLFW_VERSION_MINOR, GLFW_VERSION_REVISION}),
        "glibc " + dotted({__GLIBC__, __GLIBC_MINOR__}),
        "glm " + dotted({GLM_VERSION_MAJOR, GLM_VERSION_MINOR, GLM_VERSION_PATCH, GLM_VERSION_REVISION}),
        "SDL " + dotted({SDL_MAJOR_VERSION, SDL_MINOR_VERSION, SDL_PATCHLEVEL}),
        // Xlib's headers carry no version number; its pkg-config file does.
        std::string("libx11 ") + KARTOVO_XLIB_VERSION,
        // The loader's version carries a fourth number the headers do not.
        "Vulkan-Loader " + dotted({VK_API_VERSION_MAJOR(VK_HEADER_VERSION_COMPLETE),
                                   VK_API_VERSION_MINOR(VK_HEADER_VERSION_COMPLETE), VK_HEADER_VERSION, 0}),
    };
    EXPECT_EQ(std::set<std::string>(libraries.begin(), libraries.end()), expected) << build_info().libraries;
    // The sets above have lost the list's order, so it is checked here, on lowercased entries. By
    // plain bytes "SDL" would have to come before "cereal"; lowercased, it belongs between
    // "libx11" and "vulkan-loader".
    EXPECT_TRUE(std::ranges::is_sorted(libraries, {}, lower)) << build_info().libraries;
}

TEST(BuildInfo, LicenseTextHasABlockPerLibraryInListOrder) {
    const std::string text(build_info().license_text);
    // Each search starts behind the heading found before it, so a block that stands out of list
    // order is not found.
    std::size_t at = 0;
    for (const std::string& library : split(build_info().libraries, ", ")) {
        SCOPED_TRACE(library);
        const std::string heading = library + "\n" + rule + "\n";
        const std::size_t found = text.find(heading, at);
        ASSERT_NE(found, std::string::npos);
        // Only the first block may start at 0, where there are no two characters before it to
        // compare.
        EXPECT_TRUE(found == 0 || text.compare(found - 2, 2, "\n\n") == 0) << "a block ends with an empty line";
        at = found + heading.size();
    }
    // The blocks hold the packages' copyright files.
    EXPECT_NE(text.find("CLI11 " CLI11_VERSION "\n" + rule + "\nFormat: "), std::string::npos);
    EXPECT_NE(text.find("Upstream-Name: CLI11\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n\n"));
}

TEST(BuildInfo, LicenseTextCarriesEveryCommonLicenceItRefersTo) {
    const std::string text(build_info().license_text);
    std::set<std::string> headings;
    // Cutting at the rules leaves each heading as the last line of the piece before its rule, so
    // the text after the last newline of a piece is what names the next block. The first piece may
    // have no newline and is then a heading as a whole.
    for (const std::string& line_and_rest : split(text, "\n" + rule + "\n")) {
        const std::size_t line_start = line_and_rest.rfind('\n');
        for (const std::string& name :
             split(line_and_rest.substr(line_start == std::string::npos ? 0 : line_start + 1), ", ")) {
            headings.insert(name);
        }
    }
    // The last character may not be a dot, so a full stop that ends a sentence stays out of the
    // path: "/usr/share/common-licenses/GPL-3." gives the path ending in "GPL-3", while "LGPL-2.1"
    // keeps its inner dot.
    const std::regex reference("/usr/share/common-licenses/[A-Za-z0-9.+_-]*[A-Za-z0-9+_-]");
    std::set<std::string> references;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), reference); match != std::sregex_iterator();
         ++match) {
        references.insert(match->str());
    }
    // With no references the loop below would check nothing and pass.
    ASSERT_FALSE(references.empty());
    for (const std::string& path : references) {
        EXPECT_TRUE(headings.contains(path)) << path << " is referred to but not included";
    }
    EXPECT_NE(text.find("GNU GENERAL PUBLIC LICENSE\n                       Version 3"), std::string::npos);
}

// A library linked into the program but missing from the build information's
// list would have no licence text; the program's own dynamic section shows
// what it links, and the package of each library names its copyright file.
TEST(BuildInfo, LicenseTextCoversEveryLibraryTheProgramLinks) {
    const std::string dynamic = command_output("readelf -d '" KARTOVO_EXECUTABLE "'");
    // Group 1 is the name between the brackets: "(NEEDED)  Shared library: [libc.so.6]" gives
    // "libc.so.6".
    const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
    std::vector<std::string> libraries;
    for (auto match = std::sregex_iterator(dynamic.begin(), dynamic.end(), needed); match != std::sregex_iterator();
         ++match) {
        libraries.push_back((*match)[1]);
    }
    ASSERT_FALSE(libraries.empty()) << dynamic;

    const std::string text(build_info().license_text);
    for (const std::string& library : libraries) {
        SCOPED_TRACE(library);
        std::string package;
        // dpkg knows a file by the path its package recorded, which can lie under either directory
        // even where /lib is a link to /usr/lib. A path it does not know leaves the output empty,
        // and the next one is tried.
        for (const std::string dir : {"/usr/lib/", "/lib/"}) {
            const std::string owner = command_output("dpkg-query -S '" + dir + std::string(build_info().target_triple) +
                                                     "/" + library + "' 2>/dev/null");
            // The owner comes before the first colon or comma: "libc6:amd64:
            // /lib/x86_64-linux-gnu/libc.so.6" gives "libc6".
            if (!owner.empty()) {
                package = owner.substr(0, owner.find_first_of(":,"));
                break;
            }
        }
        ASSERT_FALSE(package.empty()) << "no package installed " << library;
        const std::string copyright = read_file("/usr/share/doc/" + package + "/copyright");
        ASSERT_FALSE(copyright.empty()) << package;
        EXPECT_NE(text.find(copyright), std::string::npos) << package << "'s copyright is missing";
    }
}

}  // namespace
