/*
 * Checks the shader programs that assets::shaders hands out as SPIR-V words, without creating a
 * graphics device. The BuiltinProgram tests run once for each entry of programs() and look at what
 * holds for any program, while the plain tests compare programs with each other or look for
 * particular constants and swizzles. The ProgramInterface tests compare named programs with a
 * table of expected locations and buffer layouts. Apart from plain comparisons of words, the
 * checks go through spirv::Module, which parses the words once and then answers questions by name
 * or id. Each test loads its own words, so the order of tests does not matter.
 */
#include "assets/shaders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "spirv_reflection.hpp"

namespace {

using assets::shaders::Program;
using assets::shaders::Stage;

// Reading this value back unchanged also shows that the words are in host byte order: a
// byte-swapped module would start with 0x03022307.
constexpr std::uint32_t spirv_magic = 0x07230203u;
// The major version sits in bits 16 to 23 and the minor version in bits 8 to 15, so 1.0 is
// 0x00010000 and 1.3 would be 0x00010300.
constexpr std::uint32_t spirv_version_1_0 = 0x00010000u;

// GoogleTest wants parameter names made of letters, digits and underscores, and unique within the
// suite. A description such as "track-frag a" becomes "track_frag_a". Other punctuation passes
// through unchanged, and two descriptions that differ only in a space against a hyphen would end
// up with the same name.
std::string program_name(const testing::TestParamInfo<Program>& info) {
    std::string name;
    for (char c : info.param.description) {
        name += (c == ' ' || c == '-') ? '_' : c;
    }
    return name;
}

}  // namespace

namespace assets::shaders {
// Test names and failure messages show the program, not its bytes.
void PrintTo(const Program& program, std::ostream* out) { *out << program.description; }
}  // namespace assets::shaders

namespace {

class BuiltinProgram : public testing::TestWithParam<Program> {};

INSTANTIATE_TEST_SUITE_P(All, BuiltinProgram, testing::ValuesIn(assets::shaders::programs()), program_name);

TEST_P(BuiltinProgram, IsASpirv10ModuleWithEntryPointMain) {
    const std::vector<std::uint32_t> words = GetParam().load();
    // The header takes five words, so a sixth means there is at least one instruction. This is an
    // ASSERT because the next lines index into the words.
    ASSERT_GT(words.size(), 5u);
    EXPECT_EQ(words[0], spirv_magic);
    EXPECT_EQ(words[1], spirv_version_1_0);

    const spirv::Module module(words);
    EXPECT_EQ(module.entry_point_name(), "main");
    // A stage other than Vertex is held to the fragment rules.
    if (GetParam().stage == Stage::Vertex) {
        EXPECT_EQ(module.execution_model(), spirv::execution_model_vertex);
    } else {
        EXPECT_EQ(module.execution_model(), spirv::execution_model_fragment);
        // Vulkan requires fragment entry points to declare an upper-left origin.
        EXPECT_TRUE(module.has_execution_mode(spirv::execution_mode_origin_upper_left));
    }
}

// Two loads must agree with each other, and the loader route must give the same words as the
// direct call, so callers can use either one.
TEST_P(BuiltinProgram, LoadsTheSameWordsEveryTimeAndThroughItsLoader) {
    const std::vector<std::uint32_t> first = GetParam().load();
    const std::vector<std::uint32_t> second = GetParam().load();
    EXPECT_EQ(first, second);
    EXPECT_EQ(GetParam().loader().try_load(), first);
}

TEST(BuiltinPrograms, AreNamedByTheirSourcePath) {
    // Each row ties a load function and its loader to one path. minimap_vehicle_frag expects the
    // path of vehicle-frag.glsl, the same as vehicle_frag, because the two share one program.
    const struct {
        std::vector<std::uint32_t> (*load)();
        assets::AssetShaderLoader (*loader)();
        const char* name;
    } cases[] = {
        {assets::shaders::minimap_vehicle_vert, assets::shaders::minimap_vehicle_vert_loader,
         "assets/shaders/minimap-vehicle-vert.glsl"},
        {assets::shaders::minimap_vehicle_frag, assets::shaders::minimap_vehicle_frag_loader,
         "assets/shaders/vehicle-frag.glsl"},
        {assets::shaders::minimap_track_vert, assets::shaders::minimap_track_vert_loader,
         "assets/shaders/minimap-track-vert.glsl"},
        {assets::shaders::minimap_track_frag, assets::shaders::minimap_track_frag_loader,
         "assets/shaders/minimap-track-frag.glsl"},
        {assets::shaders::vehicle_vert, assets::shaders::vehicle_vert_loader, "assets/shaders/vehicle-vert.glsl"},
        {assets::shaders::vehicle_frag, assets::shaders::vehicle_frag_loader, "assets/shaders/vehicle-frag.glsl"},
        {assets::shaders::track_vert, assets::shaders::track_vert_loader, "assets/shaders/track-vert.glsl"},
        {assets::shaders::track_frag, assets::shaders::track_frag_loader, "assets/shaders/track-frag.glsl"},
        {assets::shaders::overlay_vert, assets::shaders::overlay_vert_loader, "assets/shaders/overlay-vert.glsl"},
        {assets::shaders::overlay_frag, assets::shaders::overlay_frag_loader, "assets/shaders/overlay-frag.glsl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.loader().name, c.name);
        EXPECT_EQ(c.load(), c.loader().try_load());
    }
}

TEST(BuiltinPrograms, TheMinimapVehicleUsesTheVehicleFragmentProgram) {
    EXPECT_EQ(assets::shaders::minimap_vehicle_frag(), assets::shaders::vehicle_frag());
}

// Visits each pair once, with j above i. The comparison works both ways: entries with the same
// loader name must have equal words, and entries with different names must have different words,
// so a program filed under the wrong name shows up.
TEST(BuiltinPrograms, AllDifferExceptTheSharedFragmentProgram) {
    const auto all = assets::shaders::programs();
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            const bool shared = all[i].loader().name == all[j].loader().name;
            EXPECT_EQ(all[i].load() == all[j].load(), shared) << all[i].description << " / " << all[j].description;
        }
    }
}

TEST(BuiltinPrograms, UseTheirExactConstants) {
    // 3.14 is the stripe constant the track was tuned with; pi would shift it.
    const float pi = 3.14159265f;
    // The absent lists catch near misses that the present lists cannot: pi in place of 3.14, or
    // the 10.0 of minimap_vehicle_vert turning up in vehicle_vert.
    const struct {
        std::vector<std::uint32_t> (*load)();
        const char* program;
        std::vector<float> present;
        std::vector<float> absent;
    } cases[] = {
        {assets::shaders::track_frag, "track_frag", {3.14f, 0.5f, 0.2f}, {pi}},
        {assets::shaders::minimap_vehicle_vert, "minimap_vehicle_vert", {10.0f, 1.0f}, {}},
        {assets::shaders::vehicle_vert, "vehicle_vert", {0.5f, 1.0f}, {10.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const spirv::Module module(c.load());
        const std::vector<float>& constants = module.float_constants();
        for (float value : c.present) {
            // Exact float comparison works here because the module stores the 32-bit pattern of
            // the constant. 3.14f and pi round to different floats, so finding one never stands in
            // for the other.
            EXPECT_NE(std::find(constants.begin(), constants.end(), value), constants.end()) << value;
        }
        for (float value : c.absent) {
            EXPECT_EQ(std::find(constants.begin(), constants.end(), value), constants.end()) << value;
        }
    }
}

TEST(BuiltinPrograms, TheTrackStripesReadTheWorldPositionAsXZY) {
    // The stripes come from (x, z, y). z is 0 on the track, so green carries
    // no stripes and blue the y stripes; (x, y, z) would swap the two.
    const spirv::Module module(assets::shaders::track_frag());
    const auto wpos = module.variable("wpos");
    ASSERT_TRUE(wpos.has_value());
    // Only shuffles fed directly by a load of wpos are returned, so swizzles of other values do
    // not disturb the count.
    const std::vector<spirv::VectorShuffle> shuffles = module.shuffles_of_variable(wpos->id);
    ASSERT_EQ(shuffles.size(), 1u);
    // Component 0 is x, 2 is z and 1 is y, so {0, 2, 1} is the swizzle xzy. The plain order would
    // be {0, 1, 2}.
    EXPECT_EQ(shuffles[0].components, (std::vector<std::uint32_t>{0, 2, 1}));
}

// --- Interfaces: what the renderer's vertex formats, buffers and pipelines rely on.

struct Location {
    const char* name;
    // One of the spirv::storage values. It tells an input from an output, which matters because
    // frag_color is an output of the vertex programs and an input of the fragment programs.
    std::uint32_t storage_class;
    std::uint32_t location;
};

// What one program is expected to declare. The two flags decide whether the buffer tests check a
// layout or check that the buffer is absent.
struct Interface {
    std::vector<std::uint32_t> (*load)();
    const char* program;
    std::vector<Location> locations;
    bool reads_uniform_block;
    bool reads_instance_buffer;
};

// GoogleTest finds this through the namespace of Interface, and prints the program name in place
// of the raw bytes of the struct.
void PrintTo(const Interface& interface, std::ostream* out) { *out << interface.program; }

class ProgramInterface : public testing::TestWithParam<Interface> {};

using spirv::storage::Input;
using spirv::storage::Output;

// The outputs of a vertex program and the inputs of its fragment program have to meet at the same
// locations: track_vert writes frag_color at 0 and wpos at 1, and track_frag reads them there.
// minimap_track_vert has no outputs listed, and minimap_track_frag no inputs.
INSTANTIATE_TEST_SUITE_P(
    All, ProgramInterface,
    testing::Values(
        Interface{assets::shaders::vehicle_vert, "vehicle_vert",
                  {{"pos", Input, 0}, {"color", Input, 1}, {"frag_color", Output, 0}}, true, true},
        Interface{assets::shaders::minimap_vehicle_vert, "minimap_vehicle_vert",
                  {{"pos", Input, 0}, {"color", Input, 1}, {"frag_color", Output, 0}}, true, true},
        Interface{assets::shaders::vehicle_frag, "vehicle_frag",
                  {{"frag_color", Input, 0}, {"out_color", Output, 0}}, false, false},
        Interface{assets::shaders::track_vert, "track_vert",
                  {{"pos", Input, 0}, {"color", Input, 1}, {"frag_color", Output, 0}, {"wpos", Output, 1}}, true,
                  false},
        Interface{assets::shaders::track_frag, "track_frag",
                  {{"frag_color", Input, 0}, {"wpos", Input, 1}, {"out_color", Output, 0}}, false, false},
        Interface{assets::shaders::minimap_track_vert, "minimap_track_vert",
                  {{"pos", Input, 0}, {"color", Input, 1}}, true, false},
        Interface{assets::shaders::minimap_track_frag, "minimap_track_frag", {{"out_color", Output, 0}}, false,
                  false}),
    [](const testing::TestParamInfo<Interface>& info) { return std::string(info.param.program); });

TEST_P(ProgramInterface, DeclaresItsInputsAndOutputsAtTheirLocations) {
    // Module copies what it keeps, so the temporary vector may go away at the end of this
    // statement.
    const spirv::Module module(GetParam().load());
    for (const Location& expected : GetParam().locations) {
        SCOPED_TRACE(expected.name);
        const auto variable = module.variable(expected.name);
        ASSERT_TRUE(variable.has_value());
        EXPECT_EQ(variable->storage_class, expected.storage_class);
        // decoration_value gives an optional, so a variable without a Location fails here as well,
        // even where 0 is expected.
        EXPECT_EQ(module.decoration_value(variable->id, spirv::decoration::Location), expected.location);
    }
}

TEST_P(ProgramInterface, DeclaresTheUniformBlockAtSet0Binding0WithItsLayout) {
    const spirv::Module module(GetParam().load());
    const auto ubo = module.variable("ubo");
    // A program that does not read the block must not declare it either, so the layout checks
    // below do not apply.
    if (!GetParam().reads_uniform_block) {
        EXPECT_FALSE(ubo.has_value());
        return;
    }
    ASSERT_TRUE(ubo.has_value());
    EXPECT_EQ(ubo->storage_class, spirv::storage::Uniform);
    EXPECT_EQ(module.decoration_value(ubo->id, spirv::decoration::DescriptorSet), 0u);
    EXPECT_EQ(module.decoration_value(ubo->id, spirv::decoration::Binding), 0u);

    // Names, Block and member offsets belong to the struct type and not to the variable, so the
    // checks follow the pointer to its pointee.
    const std::uint32_t block = ubo->pointee_type;
    EXPECT_EQ(module.name_of(block), "UniformBufferObject");
    EXPECT_TRUE(module.decorated(block, spirv::decoration::Block));
    // Byte offsets in the block. A 4x4 float matrix has four columns of 16 bytes, so view fills 0
    // to 63 and proj 64 to 127. The 4-byte time follows at 128 and scale at 132. Code that fills
    // this buffer has to use the same layout.
    const struct {
        const char* name;
        std::uint32_t offset;
        bool matrix;
    } members[] = {{"view", 0, true}, {"proj", 64, true}, {"time", 128, false}, {"scale", 132, false}};
    ASSERT_EQ(module.member_count(block), 4u);
    for (std::uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(members[i].name);
        EXPECT_EQ(module.member_name(block, i), members[i].name);
        EXPECT_EQ(module.member_decoration_value(block, i, spirv::decoration::Offset), members[i].offset);
        // Only matrices carry these two decorations. They fix columns as the stored order, with 16
        // bytes from one column to the next.
        if (members[i].matrix) {
            EXPECT_TRUE(module.member_decorated(block, i, spirv::decoration::ColMajor));
            EXPECT_EQ(module.member_decoration_value(block, i, spirv::decoration::MatrixStride), 16u);
        }
    }
}

TEST_P(ProgramInterface, DeclaresTheReadOnlyInstanceBufferAtSet0Binding1WithStride80) {
    const spirv::Module module(GetParam().load());
    const auto buffer = module.variable("ubo_instance");
    if (!GetParam().reads_instance_buffer) {
        EXPECT_FALSE(buffer.has_value());
        return;
    }
    ASSERT_TRUE(buffer.has_value());
    // Vulkan 1.0 without extensions: a storage buffer is a Uniform-class BufferBlock.
    EXPECT_EQ(buffer->storage_class, spirv::storage::Uniform);
    // The instance buffer shares set 0 with the uniform block, so it needs a binding of its own.
    EXPECT_EQ(module.decoration_value(buffer->id, spirv::decoration::DescriptorSet), 0u);
    EXPECT_EQ(module.decoration_value(buffer->id, spirv::decoration::Binding), 1u);

    const std::uint32_t block = buffer->pointee_type;
    EXPECT_EQ(module.name_of(block), "InstanceDataBuffer");
    EXPECT_TRUE(module.decorated(block, spirv::decoration::BufferBlock));
    ASSERT_EQ(module.member_count(block), 1u);
    EXPECT_EQ(module.member_name(block, 0), "data");
    // Vertex stages may not write storage buffers unless a device feature is on.
    EXPECT_TRUE(module.member_decorated(block, 0, spirv::decoration::NonWritable));

    // From here the checks go down from the block's only member to the array type and then to its
    // element struct, since each level carries its own decorations.
    const std::uint32_t array = module.member_type(block, 0);
    // The 64-byte transform plus 16 bytes from offset 64 for color_tint make 80, so instance i
    // starts at byte 80 * i; instance 2 starts at 160.
    EXPECT_EQ(module.decoration_value(array, spirv::decoration::ArrayStride), 80u);
    const std::uint32_t element = module.runtime_array_element(array);
    // 0 means that the member is not a runtime array. Stopping here avoids misleading failures
    // about the name and members of an unknown type.
    ASSERT_NE(element, 0u);
    EXPECT_EQ(module.name_of(element), "InstanceData");
    ASSERT_EQ(module.member_count(element), 2u);
    EXPECT_EQ(module.member_name(element, 0), "transform");
    EXPECT_EQ(module.member_decoration_value(element, 0, spirv::decoration::Offset), 0u);
    EXPECT_TRUE(module.member_decorated(element, 0, spirv::decoration::ColMajor));
    EXPECT_EQ(module.member_decoration_value(element, 0, spirv::decoration::MatrixStride), 16u);
    EXPECT_EQ(module.member_name(element, 1), "color_tint");
    EXPECT_EQ(module.member_decoration_value(element, 1, spirv::decoration::Offset), 64u);
}

}  // namespace
