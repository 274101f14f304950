# Build information of the program: its version, the build profile, the target,
# the compiler, the build time, and the list and licence texts of every library
# the program links or compiles in.
#
# Nothing here is typed by hand except which libraries the program uses. At
# configure time each library is traced to the Debian package that installed
# it (through the file the build actually uses: the shared object of an imported
# target, a header in its include directories, or the C++ runtime file the
# compiler links), and that package's metadata gives the library's name, version
# and licence. At build time generate_build_info.cmake turns the result into a
# C++ source with the time of the build.
include_guard(GLOBAL)

set(_kartovo_build_info_script "${CMAKE_CURRENT_LIST_DIR}/generate_build_info.cmake")

find_program(KARTOVO_DPKG_QUERY dpkg-query)

# Sets `out_var` to the Debian binary package that installed `file`. On a
# merged-/usr system dpkg knows /lib/... while the build sees /usr/lib/..., so
# the path is tried in both forms.
function(_kartovo_owning_package file out_var)
    file(REAL_PATH "${file}" real_path)
    set(candidates "${real_path}")
    if(real_path MATCHES "^/usr(/.+)$")
        list(APPEND candidates "${CMAKE_MATCH_1}")
    endif()
    list(APPEND candidates "${file}")
    list(REMOVE_DUPLICATES candidates)
    foreach(candidate IN LISTS candidates)
        execute_process(
            COMMAND "${KARTOVO_DPKG_QUERY}" -S "${candidate}"
            OUTPUT_VARIABLE owners
            RESULT_VARIABLE result
            ERROR_QUIET)
        if(result EQUAL 0)
            # Lines look like "libc6:amd64: /lib/x86_64-linux-gnu/libc.so.6";
            # diversion notes come first when a file is diverted.
            string(REGEX MATCHALL "[^\n]+" lines "${owners}")
            foreach(line IN LISTS lines)
                if(NOT line MATCHES "^diversion " AND line MATCHES "^([^:, ]+)")
                    set(${out_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
                    return()
                endif()
            endforeach()
        endif()
    endforeach()
    message(FATAL_ERROR "No installed Debian package owns ${file}; "
        "the library list and licence texts are taken from package metadata.")
endfunction()

# Sets `out_var` to the file that stands for `library`:
#   an imported target with a library file  -> that file;
#   TARGET=HEADER (header-only target)       -> HEADER in the target's include directories;
#   a runtime library file name (libc.so.6)  -> where the C++ compiler finds it.
function(_kartovo_library_file library out_var)
    if(library MATCHES "^([^=]+)=(.+)$")
        set(target "${CMAKE_MATCH_1}")
        set(header "${CMAKE_MATCH_2}")
        if(NOT TARGET "${target}")
            message(FATAL_ERROR "Build information: ${target} is not a target")
        endif()
        get_target_property(include_dirs "${target}" INTERFACE_INCLUDE_DIRECTORIES)
        unset(found CACHE)
        find_file(found NAMES "${header}" PATHS ${include_dirs} NO_DEFAULT_PATH NO_CACHE)
        if(NOT found)
            message(FATAL_ERROR "Build information: ${header} not found in ${target}'s include directories")
        endif()
        set(${out_var} "${found}" PARENT_SCOPE)
    elseif(TARGET "${library}")
        get_target_property(location "${library}" LOCATION)
        if(NOT location)
            message(FATAL_ERROR "Build information: ${library} has no library file; name a header as ${library}=HEADER")
        endif()
        set(${out_var} "${location}" PARENT_SCOPE)
    else()
        execute_process(
            COMMAND "${CMAKE_CXX_COMPILER}" "-print-file-name=${library}"
            OUTPUT_VARIABLE location
            OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${location}" OR NOT EXISTS "${location}")
            message(FATAL_ERROR "Build information: the compiler does not know the runtime library ${library}")
        endif()
        set(${out_var} "${location}" PARENT_SCOPE)
    endif()
endfunction()

# kartovo_add_build_info(<target>
#     AUTHORS <authors, several separated by ":">
#     LIBRARIES <library>...)
#
# Adds to <target> a generated source that defines kartovo::build_info()
# (src/main/build_info.hpp). See _kartovo_library_file for the forms of <library>.
# Libraries that come from the same Debian source package (libstdc++ and
# libgcc_s, libc and libm) are one library.
function(kartovo_add_build_info target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "AUTHORS" "LIBRARIES")
    if(NOT KARTOVO_DPKG_QUERY)
        message(FATAL_ERROR "dpkg-query not found: the library list and licence texts "
            "are taken from the Debian package metadata of the build's libraries.")
    endif()

    set(sources "")
    foreach(library IN LISTS arg_LIBRARIES)
        _kartovo_library_file("${library}" file)
        _kartovo_owning_package("${file}" package)
        execute_process(
            COMMAND "${KARTOVO_DPKG_QUERY}" -W "-f=\${source:Package}\n\${source:Upstream-Version}\n" "${package}"
            OUTPUT_VARIABLE fields
            RESULT_VARIABLE result)
        if(NOT result EQUAL 0 OR NOT fields MATCHES "^([^\n]+)\n([^\n]+)\n$")
            message(FATAL_ERROR "Build information: cannot read the metadata of package ${package}")
        endif()
        set(source "${CMAKE_MATCH_1}")
        set(upstream_version "${CMAKE_MATCH_2}")
        if(source IN_LIST sources)
            continue()
        endif()
        list(APPEND sources "${source}")

        set(copyright "/usr/share/doc/${package}/copyright")
        if(NOT EXISTS "${copyright}")
            message(FATAL_ERROR "Build information: ${package} has no ${copyright}")
        endif()
        # A machine-readable copyright file names the upstream project; the
        # others (GCC's, glibc's) are known by their source package.
        file(READ "${copyright}" head LIMIT 4096)
        set(name "${source}")
        if(head MATCHES "^Format: [^\n]*copyright-format" AND head MATCHES "\nUpstream-Name:[ \t]*([^\n]+)")
            string(STRIP "${CMAKE_MATCH_1}" name)
        endif()
        # Debian marks repacked upstream sources ("2.26.5+dfsg"); the library's
        # version is the part before the mark.
        string(REGEX REPLACE "[+~](dfsg|ds|repack)[0-9.]*$" "" version "${upstream_version}")

        string(TOLOWER "${name}" sort_key)
        list(APPEND entries "${sort_key}|${name}|${version}|${copyright}")
    endforeach()
    list(SORT entries)

    string(TOLOWER "${CMAKE_BUILD_TYPE}" profile)
    execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -dumpmachine
        OUTPUT_VARIABLE target_triple OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND "${CMAKE_CXX_COMPILER}" --version
        OUTPUT_VARIABLE compiler_version COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCH "^[^\n]+" compiler_version "${compiler_version}")

    set(gen_dir "${CMAKE_CURRENT_BINARY_DIR}/generated")
    set(inputs "${gen_dir}/build_info_inputs.cmake")
    set(output "${gen_dir}/build_info.cpp")
    set(content "# Inputs of the build information, written at configure time.\n")
    foreach(pair
            "PACKAGE_NAME;${PROJECT_NAME}"
            "VERSION;${PROJECT_VERSION}"
            "VERSION_TAG;v${PROJECT_VERSION}"
            "AUTHORS;${arg_AUTHORS}"
            "PROFILE;${profile}"
            "TARGET_TRIPLE;${target_triple}"
            "COMPILER_VERSION;${compiler_version}")
        list(GET pair 0 key)
        list(GET pair 1 value)
        string(APPEND content "set(KARTOVO_${key} [==[${value}]==])\n")
    endforeach()
    set(copyrights "")
    set(common_licenses "")
    foreach(entry IN LISTS entries)
        string(REPLACE "|" ";" fields "${entry}")
        list(GET fields 1 name)
        list(GET fields 2 version)
        list(GET fields 3 copyright)
        string(APPEND content "list(APPEND KARTOVO_LIBRARIES [==[${name} ${version}]==])\n")
        string(APPEND content "list(APPEND KARTOVO_LIBRARY_COPYRIGHTS [==[${copyright}]==])\n")
        list(APPEND copyrights "${copyright}")

        # Debian copyright files name the common licences (GPL-3, Apache-2.0...)
        # by their path on a Debian system instead of quoting them; the
        # program carries those texts too, as its users may have no such file.
        file(READ "${copyright}" text)
        string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9.+_-]*[A-Za-z0-9+_-]" references "${text}")
        foreach(reference IN LISTS references)
            if(EXISTS "${reference}" AND NOT IS_DIRECTORY "${reference}")
                list(APPEND common_licenses "${reference}")
            endif()
        endforeach()
    endforeach()
    # One text per file, under every name it was referenced by ("GPL" is "GPL-3").
    list(REMOVE_DUPLICATES common_licenses)
    list(SORT common_licenses)
    set(license_files "")
    foreach(reference IN LISTS common_licenses)
        file(REAL_PATH "${reference}" license_file)
        if(NOT license_file IN_LIST license_files)
            list(APPEND license_files "${license_file}")
            string(MAKE_C_IDENTIFIER "${license_file}" key)
            set(names_${key} "")
        endif()
        string(MAKE_C_IDENTIFIER "${license_file}" key)
        list(APPEND names_${key} "${reference}")
    endforeach()
    foreach(license_file IN LISTS license_files)
        string(MAKE_C_IDENTIFIER "${license_file}" key)
        list(JOIN names_${key} ", " names)
        string(APPEND content "list(APPEND KARTOVO_COMMON_LICENSES [==[${names}]==])\n")
        string(APPEND content "list(APPEND KARTOVO_COMMON_LICENSE_FILES [==[${license_file}]==])\n")
        list(APPEND copyrights "${license_file}")
    endforeach()
    # Rewrite the inputs only when they change, so that an unchanged
    # configuration does not regenerate the sources and relink the program.
    file(WRITE "${inputs}.new" "${content}")
    file(COPY_FILE "${inputs}.new" "${inputs}" ONLY_IF_DIFFERENT)
    file(REMOVE "${inputs}.new")

    add_custom_command(
        OUTPUT "${output}"
        COMMAND "${CMAKE_COMMAND}" "-DINPUTS=${inputs}" "-DOUTPUT=${output}" -P "${_kartovo_build_info_script}"
        DEPENDS "${inputs}" "${_kartovo_build_info_script}" ${copyrights}
        COMMENT "Generating the build information"
        VERBATIM)
    target_sources(${target} PRIVATE "${output}")
endfunction()
