/*
 * Checks how shader-side descriptions become the numbers and structures that Vulkan takes: vertex
 * formats and offsets, descriptor layouts and writes, stage flags and sampler settings. Descriptor
 * resources are left empty and the GPU is only named, so the checks look at the translated values
 * and not at a running device. Two of the tables, for vertex attribute types and for border
 * address modes, stand in the order of the codes: the row's position is itself the expected code,
 * so a row cannot be moved or inserted freely.
 */
#include "engine/hla/shader/bindings.hpp"
#include "engine/hla/shader/module.hpp"
#include "engine/hla/shader/sampler.hpp"
#include "engine/hla/shader/vertex.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hla {
namespace {

// The format is a plain int so that the rows can hold the bare number instead of a VkFormat name.
struct AttributeRow {
    VertexAttributeType type;
    std::string name;
    int format;
};

TEST(VertexAttributeTest, EachTypeIsReadWithItsFormat) {
    // Vulkan's numbers, spelled out rather than taken from the same table.
    const std::vector<AttributeRow> rows = {
        {VertexAttribute<float>::ty(), "Float", 100},
        {VertexAttribute<double>::ty(), "Double", 112},
        {VertexAttribute<std::int32_t>::ty(), "Int", 99},
        {VertexAttribute<std::uint32_t>::ty(), "UInt", 98},
        {VertexAttribute<std::array<float, 2>>::ty(), "Vec2", 103},
        {VertexAttribute<std::array<float, 3>>::ty(), "Vec3", 106},
        {VertexAttribute<std::array<float, 4>>::ty(), "Vec4", 109},
        {VertexAttribute<std::array<double, 2>>::ty(), "DVec2", 115},
        {VertexAttribute<std::array<double, 3>>::ty(), "DVec3", 118},
        {VertexAttribute<std::array<double, 4>>::ty(), "DVec4", 121},
        {VertexAttribute<std::array<std::int32_t, 2>>::ty(), "IVec2", 102},
        {VertexAttribute<std::array<std::int32_t, 3>>::ty(), "IVec3", 105},
        {VertexAttribute<std::array<std::int32_t, 4>>::ty(), "IVec4", 108},
        {VertexAttribute<std::array<std::uint32_t, 2>>::ty(), "UVec2", 101},
        {VertexAttribute<std::array<std::uint32_t, 3>>::ty(), "UVec3", 104},
        {VertexAttribute<std::array<std::uint32_t, 4>>::ty(), "UVec4", 107},
    };
    for (std::size_t code = 0; code < rows.size(); ++code) {
        const AttributeRow& row = rows[code];
        // The position in the table is the expected enum value: Float is 0, Double is 1, and
        // UVec4, the last of the sixteen, is 15. Reordering either the enum or the rows breaks
        // this.
        EXPECT_EQ(static_cast<std::size_t>(row.type), code) << row.name;
        EXPECT_EQ(debug_string(row.type), row.name);
        EXPECT_EQ(static_cast<int>(vulkan_format(row.type)), row.format) << row.name;
    }
    // The concept must reject an array of five floats, since the arrays accepted above stop at
    // four components, and a 16-bit integer, which has no row either.
    static_assert(!VertexAttributeElement<std::array<float, 5>> && !VertexAttributeElement<std::int16_t>);
}

// The layout of a track vertex: a 2D position and a colour.
struct TrackLikeVertex {
    std::array<float, 2> pos;
    std::array<float, 3> color;
    // The position in this array becomes the shader location, so pos is location 0 and color is
    // location 1. Taking the type from decltype and the offset from offsetof keeps both in step
    // with the members.
    static constexpr std::array<VertexAttributeAt, 2> vertex_attributes() {
        return {attribute_at<decltype(pos)>(offsetof(TrackLikeVertex, pos)),
                attribute_at<decltype(color)>(offsetof(TrackLikeVertex, color))};
    }
};

TEST(VertexAttributeTest, AVertexLayoutIsOneBindingWithAttributesInLocationOrder) {
    static_assert(VertexLayout<TrackLikeVertex>);
    const VertexInputDescription input = vertex_input_of<TrackLikeVertex>();
    ASSERT_EQ(input.bindings.size(), 1u);
    EXPECT_EQ(input.bindings[0].binding, 0u);
    // The stride is the size of the struct: two floats and three floats of 4 bytes each make 8 +
    // 12 = 20, with no padding.
    EXPECT_EQ(input.bindings[0].stride, 20u);
    EXPECT_EQ(input.bindings[0].inputRate, VK_VERTEX_INPUT_RATE_VERTEX);
    ASSERT_EQ(input.attributes.size(), 2u);
    // The four numbers are location, binding, format and offset. The colour starts at byte 8,
    // right after the two floats of the position. Putting the fields in arrays lets one comparison
    // cover a whole attribute, because the Vulkan struct has no operator== of its own.
    const std::array<std::array<std::uint32_t, 4>, 2> expected = {{{0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
                                                                    {1, 0, VK_FORMAT_R32G32B32_SFLOAT, 8}}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const VkVertexInputAttributeDescription& attribute = input.attributes[i];
        EXPECT_EQ((std::array<std::uint32_t, 4>{attribute.location, attribute.binding,
                                                 static_cast<std::uint32_t>(attribute.format), attribute.offset}),
                  expected[i])
            << "attribute " << i;
    }
}

TEST(BindingTypeTest, DescriptorTypesAndTheLayoutOfASet) {
    EXPECT_EQ(vulkan_descriptor_type(BindingType::UniformBuffer), VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
    EXPECT_EQ(vulkan_descriptor_type(BindingType::StorageBuffer), VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
    EXPECT_EQ(vulkan_descriptor_type(BindingType::CombinedImageSampler), VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
    EXPECT_EQ(debug_string(BindingType::CombinedImageSampler), "CombinedImageSampler");

    // The binding number comes from the position in the list, so the uniform buffer gets 0 and the
    // storage buffer 1. Reordering the types of a set therefore renumbers its bindings.
    const std::array<BindingType, 2> types = {BindingType::UniformBuffer, BindingType::StorageBuffer};
    const auto layout = descriptor_layout_bindings(types);
    ASSERT_EQ(layout.size(), 2u);
    for (std::uint32_t i = 0; i < layout.size(); ++i) {
        EXPECT_EQ(layout[i].binding, i);
        EXPECT_EQ(layout[i].descriptor_type, vulkan_descriptor_type(types[i]));
        EXPECT_EQ(layout[i].descriptor_count, 1u);
        // 31 is 1 + 2 + 4 + 8 + 16, the flags of the five stages in ShaderStageTest, so each
        // binding is visible to all of them.
        EXPECT_EQ(layout[i].stage_flags, 31u);
        EXPECT_TRUE(layout[i].immutable_samplers.empty());
    }
    EXPECT_TRUE(descriptor_layout_bindings({}).empty());
}

TEST(ResolvedBindingDescriptorTest, EachCaseWritesItsDescriptorType) {
    // Only the shape of the write matters here, so the resources are absent; the
    // device test writes real ones.
    struct Row {
        ResolvedBindingDescriptor descriptor;
        BindingType type;
    };
    const std::vector<Row> rows = {
        {ResolvedBindingDescriptor::UniformBuffer{}, BindingType::UniformBuffer},
        {ResolvedBindingDescriptor::StorageBuffer{}, BindingType::StorageBuffer},
        {ResolvedBindingDescriptor::CombinedImageSampler{}, BindingType::CombinedImageSampler},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(debug_string(row.type));
        EXPECT_EQ(row.descriptor.binding_type(), row.type);
        // 3 is passed so that the binding number is seen to come from the argument; a constant 0
        // would go unnoticed with a first binding.
        const lla::WriteDescriptorSet write = row.descriptor.vulkan_descriptor_write(3);
        EXPECT_EQ(write.dst_binding, 3u);
        EXPECT_EQ(write.dst_array_element, 0u);
        EXPECT_EQ(lla::vulkan_descriptor_type(write.descriptors), vulkan_descriptor_type(row.type));
    }
    // Rows are picked by position from here on: 1 is the storage buffer and 2 the combined image
    // sampler. Changing the order of the table means changing these indices too.
    const lla::WriteDescriptorSet buffer_write = rows[1].descriptor.vulkan_descriptor_write(0);
    const auto& buffers = std::get<lla::WriteDescriptors::StorageBuffer>(buffer_write.descriptors.value()).infos;
    ASSERT_EQ(buffers.size(), 1u);
    // Offset 0 with VK_WHOLE_SIZE binds the buffer from its start to its end, so no explicit size
    // appears in the write.
    EXPECT_EQ(buffers[0].offset, 0u);
    EXPECT_EQ(buffers[0].range, VK_WHOLE_SIZE);
    const lla::WriteDescriptorSet image_write = rows[2].descriptor.vulkan_descriptor_write(0);
    const auto& images = std::get<lla::WriteDescriptors::CombinedImageSampler>(image_write.descriptors.value()).infos;
    ASSERT_EQ(images.size(), 1u);
    // The write only states the layout; by Vulkan's rules the image must really be in it when a
    // shader reads through the descriptor.
    EXPECT_EQ(images[0].image_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

TEST(ShaderStageTest, MarkersNameTheirStage) {
    // Each marker type stands for one bit, in pipeline order from vertex to fragment. The checks
    // run at compile time, so a marker must be able to give its flag in a constant expression.
    static_assert(VertexType::vulkan_stage_flag() == 1 && TessControlType::vulkan_stage_flag() == 2 &&
                  TessEvalType::vulkan_stage_flag() == 4 && GeometryType::vulkan_stage_flag() == 8 &&
                  FragmentType::vulkan_stage_flag() == 16);
    static_assert(ShaderStage<GeometryType>);
    // Nothing is built: the GPU is only named.
    const auto gpu = Gpu::create(std::make_shared<const CapSet>(CapSet::of(Graphics{})), default_device_selector);
    // The loader returns no code at all, which does not matter because the test only prints the
    // builder. The printed form shows the stage marker by name and puts two dots in place of the
    // loader.
    const auto module = ShaderModule<TessEvalType>::create(gpu, [] { return std::vector<std::uint32_t>{}; });
    EXPECT_EQ(debug_string(module.builder()), "ShaderModule { shader_t: TessEvalType, source_loader: .. }");
}

struct AddressRow {
    BorderAddressMode mode;
    VkSamplerAddressMode address_mode;
    VkBorderColor border_color;
};

TEST(SamplerConfigTest, AddressModesAndTheirBorderColours) {
    // Clamping to the border takes two codes, 0 for transparent and 1 for opaque, because the
    // opacity is part of the mode. The remaining modes have codes 2 to 4. They never sample the
    // border, but the create info still needs a colour, and opaque black is the one expected.
    const std::vector<AddressRow> rows = {
        {BorderAddressMode::clamp_to_border(BorderOpacity::Transparent), VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER,
         VK_BORDER_COLOR_INT_TRANSPARENT_BLACK},
        {BorderAddressMode::clamp_to_border(BorderOpacity::Opaque), VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER,
         VK_BORDER_COLOR_INT_OPAQUE_BLACK},
        {BorderAddressMode::repeat(), VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_BORDER_COLOR_INT_OPAQUE_BLACK},
        {BorderAddressMode::mirrored_repeat(), VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT,
         VK_BORDER_COLOR_INT_OPAQUE_BLACK},
        {BorderAddressMode::clamp_to_edge(), VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_BORDER_COLOR_INT_OPAQUE_BLACK},
    };
    for (std::size_t code = 0; code < rows.size(); ++code) {
        const AddressRow& row = rows[code];
        // The row's position is the expected code, so the rows must stay in code order.
        EXPECT_EQ(row.mode.code(), code);
        const auto [address_mode, border_color] = row.mode.vulkan_border_address_mode_and_color();
        EXPECT_EQ(address_mode, row.address_mode) << code;
        EXPECT_EQ(border_color, row.border_color) << code;
    }
    // One byte, as in the settings record.
    static_assert(sizeof(BorderAddressMode) == 1 && sizeof(SamplerConfig) == 5);
}

TEST(SamplerConfigTest, FiltersMipmapsAndCoordinates) {
    EXPECT_EQ(vulkan_filter(Filter::Linear), VK_FILTER_LINEAR);
    EXPECT_EQ(vulkan_filter(Filter::Nearest), VK_FILTER_NEAREST);
    // Same codes as the filter, which Vulkan's mipmap modes have the other way round.
    EXPECT_EQ(vulkan_mipmap_mode(MipmapMode::Linear), VK_SAMPLER_MIPMAP_MODE_LINEAR);
    EXPECT_EQ(vulkan_mipmap_mode(MipmapMode::Nearest), VK_SAMPLER_MIPMAP_MODE_NEAREST);
    // The bare number guards against a cast from one enum to the other: linear is 1 among Vulkan's
    // mipmap modes, so the code has to be translated and not passed through.
    EXPECT_EQ(static_cast<int>(vulkan_mipmap_mode(MipmapMode::Linear)), 1);
    EXPECT_FALSE(vulkan_unnormalized_coordiantes(CoordinateMode::Normalized));
    EXPECT_TRUE(vulkan_unnormalized_coordiantes(CoordinateMode::Unnormalized));
}

TEST(SamplerConfigTest, ConvertsToTheSamplerCreateInfo) {
    // The two filters differ on purpose, so that swapping magnification and minification would
    // show up in both the text and the create info.
    const SamplerConfig config = SamplerConfig::builder()
                                     .mag_filter(Filter::Linear)
                                     .min_filter(Filter::Nearest)
                                     .mipmap_mode(MipmapMode::Nearest)
                                     .border_address_mode(BorderAddressMode::clamp_to_border(BorderOpacity::Transparent))
                                     .coordinate_mode(CoordinateMode::Normalized)
                                     .build();
    EXPECT_EQ(debug_string(config),
              "SamplerConfig { mag_filter: Linear, min_filter: Nearest, mipmap_mode: Nearest, border_address_mode: "
              "ClampToBorder(Transparent), coordinate_mode: Normalized }");
    const lla::SamplerCreateInfo info = vulkan_sampler_create_info(config);
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(info.mag_filter, VK_FILTER_LINEAR);
    EXPECT_EQ(info.min_filter, VK_FILTER_NEAREST);
    EXPECT_EQ(info.mipmap_mode, VK_SAMPLER_MIPMAP_MODE_NEAREST);
    // The config holds a single address mode, and the conversion applies it to all three axes.
    EXPECT_EQ(info.address_mode_u, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);
    EXPECT_EQ(info.address_mode_v, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);
    EXPECT_EQ(info.address_mode_w, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);
    EXPECT_EQ(info.border_color, VK_BORDER_COLOR_INT_TRANSPARENT_BLACK);
    // Anisotropy and comparison have no setting in the config, so they must come out as absent,
    // not as a zero value.
    EXPECT_FALSE(info.max_anisotropy.has_value());
    EXPECT_FALSE(info.compare_op.has_value());
    EXPECT_EQ(info.mip_lod_bias, 0.0f);
    EXPECT_EQ(info.min_lod, 0.0f);
    // VK_LOD_CLAMP_NONE puts no upper limit on the level, so with min_lod at 0 every mip level of
    // the image can be reached.
    EXPECT_EQ(info.max_lod, VK_LOD_CLAMP_NONE);
    EXPECT_FALSE(info.unnormalized_coordinates);

    // Vulkan allows an unnormalized sampler only level 0.
    SamplerConfig unnormalized = config;
    unnormalized.coordinate_mode = CoordinateMode::Unnormalized;
    const lla::SamplerCreateInfo texel_info = vulkan_sampler_create_info(unnormalized);
    EXPECT_TRUE(texel_info.unnormalized_coordinates);
    EXPECT_EQ(texel_info.max_lod, 0.0f);
}

}  // namespace
}  // namespace hla
