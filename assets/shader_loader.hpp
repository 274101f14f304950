#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace assets {

// An array of elements linked into the program's read-only data.
template <class T>
struct Static {
    std::span<const T> data;
};

// A file to read at run time. This build does not read files: loading a
// Dynamic source stops the program.
struct Dynamic {
    std::filesystem::path path;
};

// Where an asset's content comes from.
template <class T>
using Source = std::variant<Static<T>, Dynamic>;

// The source of a SPIR-V program: 32-bit words.
using SourceU32 = Source<std::uint32_t>;

// Hands the words of one SPIR-V program to whoever builds a shader module.
// The words are not checked here; Vulkan rejects a malformed module when the
// shader module is created.
struct AssetShaderLoader {
    // Names the asset; for a built-in program its source path.
    std::string name;
    SourceU32 source;

    static AssetShaderLoader new_static(std::string name, std::span<const std::uint32_t> words);
    static AssetShaderLoader new_dynamic(std::string name, std::filesystem::path path);

    // A new array with the program's words. A Dynamic source stops the program
    // with "Dynamic shader loading is disabled".
    std::vector<std::uint32_t> try_load() const;

    // Appends the program's words to `words`, keeping what it holds. A Dynamic
    // source stops the program as `try_load` does.
    void load_into(std::vector<std::uint32_t>& words) const;
};

std::string debug_string(const Static<std::uint32_t>& source);
std::string debug_string(const Dynamic& source);
std::string debug_string(const SourceU32& source);
std::string debug_string(const AssetShaderLoader& loader);

}  // namespace assets
