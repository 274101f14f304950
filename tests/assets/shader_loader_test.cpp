/*
 * Checks how a shader loader delivers its words, from a static source or a dynamic one. Static
 * words must arrive unchanged through try_load, which returns a new list, and load_into, which
 * appends to the caller's. In this build a dynamic source can be named and printed, but loading it
 * ends the process, so those calls run inside EXPECT_EXIT.
 */
#include "assets/shader_loader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "assets/shaders.hpp"

namespace {

using assets::AssetShaderLoader;

TEST(AssetShaderLoader, StaticSourceYieldsItsWordsUnchanged) {
    // The last word is zero and must come back too: the length comes from the source, not from a
    // terminator.
    static constexpr std::array<std::uint32_t, 4> words = {0x07230203u, 0x00010000u, 0xdeadbeefu, 0u};
    const AssetShaderLoader loader = AssetShaderLoader::new_static("test.spv", words);
    EXPECT_EQ(loader.name, "test.spv");
    EXPECT_EQ(loader.try_load(), std::vector<std::uint32_t>(words.begin(), words.end()));
}

TEST(AssetShaderLoader, LoadIntoAppendsAfterTheWordsAlreadyThere) {
    const std::vector<std::uint32_t> program = assets::shaders::vehicle_frag();
    // These three words stand in front so that a load that overwrites or clears the list is
    // noticed.
    std::vector<std::uint32_t> words = {1u, 2u, 3u};
    assets::shaders::vehicle_frag_loader().load_into(words);

    ASSERT_EQ(words.size(), 3 + program.size());
    EXPECT_EQ(std::vector<std::uint32_t>(words.begin(), words.begin() + 3), (std::vector<std::uint32_t>{1u, 2u, 3u}));
    EXPECT_EQ(std::vector<std::uint32_t>(words.begin() + 3, words.end()), program);
}

TEST(AssetShaderLoader, LoadsWordsThatSitAtAnUnalignedAddress) {
    // Words linked by other means need not be 4-byte aligned; a copy must not care.
    alignas(4) std::array<unsigned char, 4 * 3 + 1> storage{};
    const std::array<std::uint32_t, 3> words = {0x07230203u, 0x00010000u, 0x12345678u};
    // The storage starts on a 4-byte boundary, so one byte further on is certain to be misaligned.
    // Its 13 bytes hold that offset and three words.
    std::memcpy(storage.data() + 1, words.data(), sizeof(words));
    const auto* unaligned = reinterpret_cast<const std::uint32_t*>(storage.data() + 1);

    const AssetShaderLoader loader = AssetShaderLoader::new_static("unaligned", std::span(unaligned, 3));
    EXPECT_EQ(loader.try_load(), std::vector<std::uint32_t>(words.begin(), words.end()));
}

TEST(AssetShaderLoader, EmptyStaticSourceLoadsNothing) {
    std::vector<std::uint32_t> words = {7u};
    // An empty source is no error; appending nothing leaves the 7 alone.
    AssetShaderLoader::new_static("empty", {}).load_into(words);
    EXPECT_EQ(words, std::vector<std::uint32_t>{7u});
}

TEST(AssetShaderLoader, DebugTextShowsNameCaseAndContent) {
    // Words are printed in decimal; 119734787 is 0x07230203, the first word used in the tests
    // above.
    static constexpr std::array<std::uint32_t, 2> words = {119734787u, 65536u};
    // The quotes inside the name must come out escaped, or the printed text could not be told
    // apart from its own delimiters.
    EXPECT_EQ(debug_string(AssetShaderLoader::new_static("a \"b\"", words)),
              "AssetShaderLoader { name: \"a \\\"b\\\"\", source: Static([119734787, 65536]) }");
    EXPECT_EQ(debug_string(AssetShaderLoader::new_dynamic("v", "shaders/v.spv")),
              "AssetShaderLoader { name: \"v\", source: Dynamic(\"shaders/v.spv\") }");
    EXPECT_EQ(debug_string(assets::SourceU32(assets::Static<std::uint32_t>{})), "Static([])");
}

using AssetShaderLoaderDeathTest = testing::Test;

// Anchored at both ends, so the two lines must appear in this order with nothing before, between
// or after them.
constexpr const char* dynamic_stop_output =
    "^Error: Dynamic shader loading is only available with the 'dynamic-assets' feature, which is not active!\n"
    "Dynamic shader loading is disabled\n$";

TEST_F(AssetShaderLoaderDeathTest, DynamicSourceStopsTheProgram) {
    const AssetShaderLoader loader = AssetShaderLoader::new_dynamic("vehicle", "assets/shaders/vehicle-vert.spv");
    // Both ways of loading are tried; the exit happens in a child process, so the second check
    // still runs.
    EXPECT_EXIT(loader.try_load(), testing::ExitedWithCode(101), dynamic_stop_output);
    std::vector<std::uint32_t> words;
    EXPECT_EXIT(loader.load_into(words), testing::ExitedWithCode(101), dynamic_stop_output);
}

}  // namespace
