# Writes the C++ source of the build information (script mode).
#   cmake -DINPUTS=<build_info_inputs.cmake> -DOUTPUT=<build_info.cpp> -P generate_build_info.cmake
#
# INPUTS (written by KartovoBuildInfo.cmake at configure time) sets
# KARTOVO_PACKAGE_NAME, KARTOVO_VERSION, KARTOVO_VERSION_TAG, KARTOVO_AUTHORS,
# KARTOVO_PROFILE, KARTOVO_TARGET_TRIPLE, KARTOVO_COMPILER_VERSION, and the
# parallel lists KARTOVO_LIBRARIES ("name version", in name order) and
# KARTOVO_LIBRARY_COPYRIGHTS (the Debian copyright file of each library), and
# the parallel lists KARTOVO_COMMON_LICENSES (the paths by which the copyright
# files refer to a common licence, joined by ", ") and
# KARTOVO_COMMON_LICENSE_FILES (that licence's file).
#
# The build time is taken now, or from SOURCE_DATE_EPOCH when it is set, so that
# a reproducible build gets a fixed time.
#
# Layout of the licence text: one block per library, in the order of the
# library list. A block is the line "<name> <version>", a rule of 80 "-", the
# library's copyright file as installed (ending with a line end), and an empty
# line. After the libraries' blocks come, in the same form, the common licences
# their copyright files refer to by path: the heading is the path or paths
# they are referred to by ("/usr/share/common-licenses/GPL,
# /usr/share/common-licenses/GPL-3"), the text is the licence.
cmake_minimum_required(VERSION 3.25)

if(NOT INPUTS OR NOT OUTPUT)
    message(FATAL_ERROR "usage: cmake -DINPUTS=<file> -DOUTPUT=<file> -P generate_build_info.cmake")
endif()
include("${INPUTS}")

# RFC 2822 date in UTC, for example "Wed, 22 Jul 2020 19:01:54 +0000". The day
# and month names come from tables, not from the locale; one reading of the
# clock gives all fields, so that they cannot straddle midnight.
string(TIMESTAMP now "%w %m %d %Y %H:%M:%S" UTC)
string(REGEX MATCH "^([0-6]) ([0-9][0-9]) (.+)$" now "${now}")
set(weekday_names Sun Mon Tue Wed Thu Fri Sat)
set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET weekday_names ${CMAKE_MATCH_1} weekday_name)
math(EXPR month_index "${CMAKE_MATCH_2} - 1")
list(GET month_names ${month_index} month_name)
string(REGEX MATCH "^([0-9]+) (.+)$" day_year_time "${CMAKE_MATCH_3}")
set(build_time "${weekday_name}, ${CMAKE_MATCH_1} ${month_name} ${CMAKE_MATCH_2} +0000")

list(JOIN KARTOVO_LIBRARIES ", " library_list)

string(REPEAT "-" 80 rule)
# Appends to `license_text` a section: its title, a rule, and the text of
# `file` ending in a line end.
function(append_license_section title file)
    file(READ "${file}" text)
    if(NOT text MATCHES "\n$")
        string(APPEND text "\n")
    endif()
    set(license_text "${license_text}${title}\n${rule}\n${text}\n" PARENT_SCOPE)
endfunction()

set(license_text "")
foreach(library copyright IN ZIP_LISTS KARTOVO_LIBRARIES KARTOVO_LIBRARY_COPYRIGHTS)
    append_license_section("${library}" "${copyright}")
endforeach()
foreach(names file IN ZIP_LISTS KARTOVO_COMMON_LICENSES KARTOVO_COMMON_LICENSE_FILES)
    append_license_section("${names}" "${file}")
endforeach()

# A C++ string literal holding `text` byte for byte: every byte as a hex escape,
# so no content (quotes, backslashes, trigraph-like or non-UTF-8 bytes) can
# change its meaning. Written as adjacent literals of 32 bytes per line.
function(cxx_literal text out_var)
    if(text STREQUAL "")
        set(${out_var} " \"\"" PARENT_SCOPE)
        return()
    endif()
    string(HEX "${text}" hex)
    string(REGEX REPLACE "................................................................" "\\0\n" hex "${hex}")
    string(REGEX REPLACE "\n$" "" hex "${hex}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
    string(REPLACE "\n" "\"\n    \"" escaped "${escaped}")
    set(${out_var} "\n    \"${escaped}\"" PARENT_SCOPE)
endfunction()

set(source "// Generated at build time by cmake/generate_build_info.cmake. Do not edit.\n")
string(APPEND source "#include \"src/main/build_info.hpp\"\n\nnamespace kartovo {\nnamespace {\n\n")
foreach(pair
        "package_name;${KARTOVO_PACKAGE_NAME}"
        "version;${KARTOVO_VERSION}"
        "version_tag;${KARTOVO_VERSION_TAG}"
        "authors;${KARTOVO_AUTHORS}"
        "profile;${KARTOVO_PROFILE}"
        "target_triple;${KARTOVO_TARGET_TRIPLE}"
        "compiler_version;${KARTOVO_COMPILER_VERSION}"
        "build_time;${build_time}"
        "libraries;${library_list}"
        "license_text;${license_text}")
    # Split at the first ";" only: the value may hold any text.
    string(FIND "${pair}" ";" split)
    string(SUBSTRING "${pair}" 0 ${split} key)
    math(EXPR value_start "${split} + 1")
    string(SUBSTRING "${pair}" ${value_start} -1 value)
    cxx_literal("${value}" literal)
    string(APPEND source "constexpr char ${key}[] =${literal};\n\n")
endforeach()
string(APPEND source [==[
}  // namespace

const BuildInfo& build_info() {
    static const BuildInfo info{
        .package_name = {package_name, sizeof package_name - 1},
        .version = {version, sizeof version - 1},
        .version_tag = {version_tag, sizeof version_tag - 1},
        .authors = {authors, sizeof authors - 1},
        .profile = {profile, sizeof profile - 1},
        .target_triple = {target_triple, sizeof target_triple - 1},
        .compiler_version = {compiler_version, sizeof compiler_version - 1},
        .build_time = {build_time, sizeof build_time - 1},
        .libraries = {libraries, sizeof libraries - 1},
        .license_text = {license_text, sizeof license_text - 1},
    };
    return info;
}

}  // namespace kartovo
]==])

file(WRITE "${OUTPUT}" "${source}")
message(STATUS "Build information: ${KARTOVO_PACKAGE_NAME} ${KARTOVO_VERSION} (${KARTOVO_PROFILE}), built ${build_time}")
