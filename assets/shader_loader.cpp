/*
 * Resolves a shader asset to its 32-bit words and formats loaders as text. Both load paths go
 * through static_words, which returns a view of the linked words or stops the program when the
 * variant holds a Dynamic. The factories only record a source, so an unsupported one is noticed at
 * loading, not at construction.
 */
#include "assets/shader_loader.hpp"

#include "base/debug.hpp"

#include <cstring>
#include <iostream>
#include <sstream>
#include <utility>

#include "base/stop.hpp"

namespace assets {

namespace {

[[noreturn]] void stop_dynamic_loading() {
    std::cerr << "Error: Dynamic shader loading is only available with the 'dynamic-assets' feature, which is not "
                 "active!\n";
    kartovo::stop("Dynamic shader loading is disabled");
}

// Ends without a return after the call below, which is valid only because stop_dynamic_loading
// never returns.
std::span<const std::uint32_t> static_words(const SourceU32& source) {
    if (const auto* words = std::get_if<Static<std::uint32_t>>(&source)) {
        return words->data;
    }
    stop_dynamic_loading();
}

}  // namespace

// Stores the view, not the words, so the array behind it must outlive the loader and its copies.
AssetShaderLoader AssetShaderLoader::new_static(std::string name, std::span<const std::uint32_t> words) {
    return AssetShaderLoader{std::move(name), Static<std::uint32_t>{words}};
}

AssetShaderLoader AssetShaderLoader::new_dynamic(std::string name, std::filesystem::path path) {
    return AssetShaderLoader{std::move(name), Dynamic{std::move(path)}};
}

std::vector<std::uint32_t> AssetShaderLoader::try_load() const {
    std::vector<std::uint32_t> words;
    load_into(words);
    return words;
}

void AssetShaderLoader::load_into(std::vector<std::uint32_t>& words) const {
    // Resolved before the resize, so a Dynamic source stops with `words` still unchanged.
    const std::span<const std::uint32_t> source_words = static_words(source);
    const std::size_t old_size = words.size();
    // With 3 words held and 5 to add, the size becomes 8 and 20 bytes are copied to index 3.
    words.resize(old_size + source_words.size());
    // A byte copy makes no assumption about where the linked words sit.
    if (!source_words.empty()) {
        std::memcpy(words.data() + old_size, source_words.data(), source_words.size_bytes());
    }
}

std::string debug_string(const Static<std::uint32_t>& source) {
    std::ostringstream out;
    out << "Static([";
    for (std::size_t i = 0; i < source.data.size(); ++i) {
        out << (i == 0 ? "" : ", ") << source.data[i];
    }
    out << "])";
    return out.str();
}

std::string debug_string(const Dynamic& source) {
    return "Dynamic(" + kartovo::debug_quoted(source.path.string()) + ")";
}

std::string debug_string(const SourceU32& source) {
    // Each alternative matches its own overload exactly, which beats converting back to the
    // variant, so this does not call itself.
    return std::visit([](const auto& s) { return debug_string(s); }, source);
}

std::string debug_string(const AssetShaderLoader& loader) {
    return "AssetShaderLoader { name: " + kartovo::debug_quoted(loader.name) + ", source: " + debug_string(loader.source) + " }";
}

}  // namespace assets
