#pragma once

#include <string_view>

namespace kartovo {

// What the build knew about itself; generated at build time from the build's
// own configuration and its libraries' package metadata
// (cmake/KartovoBuildInfo.cmake), fixed in the program.
struct BuildInfo {
    std::string_view package_name;      // "kartovo"
    std::string_view version;           // the project's version, "0.1.1"
    std::string_view version_tag;       // "v" + version
    std::string_view authors;           // several are separated by ":"
    std::string_view profile;           // the build type, lower case ("release")
    std::string_view target_triple;     // the compiler's target ("x86_64-linux-gnu")
    std::string_view compiler_version;  // the first line of the compiler's --version
    std::string_view build_time;        // RFC 2822, UTC ("Wed, 22 Jul 2020 19:01:54 +0000")
    std::string_view libraries;         // "name version" of every library, in name order, joined by ", "
    std::string_view license_text;      // the copyright and licence text of every library
};

// The build information of this program.
const BuildInfo& build_info();

}  // namespace kartovo
