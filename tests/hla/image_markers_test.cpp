/*
 * Checks the image markers and the sample counts against Vulkan's own values and names. Macros
 * expand the format and usage lists into tables of plain values at start-up, so loops can visit
 * every listed marker without the tests naming each one. A format is verified by rebuilding
 * Vulkan's spelling from the marker's name and comparing it with vk::to_string, and its aspects
 * are verified both from the name and from the format value. Static assertions show that marker
 * functions and concepts work at compile time, and death tests cover sample counts that stop the
 * process.
 */
#include "engine/hla/image/markers.hpp"
#include "engine/hla/image/samples.hpp"

// Vulkan's own names of its formats, to read each marker's name against.
#include <vulkan/vulkan.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace hla {
namespace {

// Markers are types and cannot be looped over, so each is flattened into a row of run-time values.
struct FormatRow {
    std::string name;
    VkFormat format;
    VkImageAspectFlags aspect;
};

// The list passes a format and an aspect too, but the row leaves them unused and calls the
// marker's functions, since those are what the tests check. The trailing comma separates the rows
// once the list is expanded.
#define HLA_TEST_FORMAT_ROW(Name, format, aspect) FormatRow{Name::name, Name::vulkan_format(), Name::vulkan_aspect_flags()},
const std::vector<FormatRow> all_formats = {HLA_IMAGE_FORMATS(HLA_TEST_FORMAT_ROW)};
#undef HLA_TEST_FORMAT_ROW

// Vulkan's name of the format a marker name stands for, in the form vk::to_string
// gives: "RGBA8Unorm" is "R8G8B8A8Unorm", "BGRA8Srgb" "B8G8R8A8Srgb", "RG64Sfloat"
// "R64G64Sfloat"; depth formats are spelled alike.
std::string vulkan_name_of(const std::string& marker) {
    // The colour letters are R, G, B and A, so a leading D is enough to tell a depth format.
    if (marker.front() == 'D') {
        return marker;
    }
    std::size_t n_letters = 0;
    while (n_letters < marker.size() && std::string("RGBA").find(marker[n_letters]) != std::string::npos) {
        ++n_letters;
    }
    // For "RG64Sfloat" the letters end at 2 and the digits at 4, so `bits` becomes "64" and the
    // rest is "Sfloat".
    std::size_t bits_end = n_letters;
    // The cast is needed because isdigit is undefined for negative values, which a plain char may
    // hold.
    while (bits_end < marker.size() && std::isdigit(static_cast<unsigned char>(marker[bits_end]))) {
        ++bits_end;
    }
    const std::string bits = marker.substr(n_letters, bits_end - n_letters);
    std::string name;
    for (std::size_t i = 0; i < n_letters; ++i) {
        // Each letter takes the same width, giving "R64" and then "R64G64". This works only for
        // formats whose channels are equally wide.
        name += marker[i] + bits;
    }
    return name + marker.substr(bits_end);
}

TEST(AspectFlagsOfTest, TheAspectsOfAFormatKnownOnlyAsAValue) {
    // Written out by hand so that they do not lean on the markers. They include depth beside
    // unused bits, which has no stencil aspect, and stencil without depth.
    const std::vector<std::pair<VkFormat, VkImageAspectFlags>> rows = {
        {VK_FORMAT_B8G8R8A8_SRGB, VK_IMAGE_ASPECT_COLOR_BIT},
        {VK_FORMAT_R32_SFLOAT, VK_IMAGE_ASPECT_COLOR_BIT},
        {VK_FORMAT_D16_UNORM, VK_IMAGE_ASPECT_DEPTH_BIT},
        {VK_FORMAT_X8_D24_UNORM_PACK32, VK_IMAGE_ASPECT_DEPTH_BIT},
        {VK_FORMAT_D32_SFLOAT, VK_IMAGE_ASPECT_DEPTH_BIT},
        {VK_FORMAT_S8_UINT, VK_IMAGE_ASPECT_STENCIL_BIT},
        {VK_FORMAT_D16_UNORM_S8_UINT, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT},
        {VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT},
        {VK_FORMAT_D32_SFLOAT_S8_UINT, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT},
    };
    for (const auto& [format, aspect] : rows) {
        EXPECT_EQ(aspect_flags_of(format), aspect) << format;
    }
    // The value rule and the markers agree on every format.
    for (const FormatRow& row : all_formats) {
        EXPECT_EQ(aspect_flags_of(row.format), row.aspect) << row.name;
    }
}

TEST(ImageFormatTest, EachMarkerGivesTheFormatOfItsName) {
    // The loop below relies on the name conversion, so that is checked first and a mistake in it
    // ends the test here.
    ASSERT_EQ(vulkan_name_of("BGRA8Srgb"), "B8G8R8A8Srgb");
    // A fixed count, to be changed together with the format list. It also keeps the loops over the
    // table from passing on an empty or shortened list.
    EXPECT_EQ(all_formats.size(), 88u);
    std::set<VkFormat> distinct;
    for (const FormatRow& row : all_formats) {
        EXPECT_EQ(vk::to_string(static_cast<vk::Format>(row.format)), vulkan_name_of(row.name)) << row.name;
        distinct.insert(row.format);
    }
    // A set drops duplicates, so equal sizes mean that no two markers share a format.
    EXPECT_EQ(distinct.size(), all_formats.size());
}

TEST(ImageFormatTest, ColourDepthAndStencilAspects) {
    for (const FormatRow& row : all_formats) {
        const bool depth = row.name.front() == 'D';
        // Consulted only for depth names. "D24UnormS8Uint" contains the text and expects both
        // aspects, "D32Sfloat" does not and expects depth alone.
        const bool stencil = row.name.find("S8Uint") != std::string::npos;
        const VkImageAspectFlags expected = !depth  ? VK_IMAGE_ASPECT_COLOR_BIT
                                            : stencil ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT
                                                      : VK_IMAGE_ASPECT_DEPTH_BIT;
        EXPECT_EQ(row.aspect, expected) << row.name;
    }
    static_assert(D24UnormS8Uint::vulkan_aspect_flags() == (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT));
    static_assert(D32Sfloat::vulkan_aspect_flags() == VK_IMAGE_ASPECT_DEPTH_BIT);
    static_assert(ImageFormat<BGRA8Srgb> && ImageFormat<RGBA64Sfloat> && ImageFormat<D16UnormS8Uint>);
}

struct UsageRow {
    std::string name;
    VkImageUsageFlags flags;
};

#define HLA_TEST_USAGE_ROW(Name) UsageRow{Name::name, Name::usage_flags()},
const std::vector<UsageRow> all_usages = {HLA_IMAGE_USAGES(HLA_TEST_USAGE_ROW)};
#undef HLA_TEST_USAGE_ROW

TEST(ImageUsageTest, FlagsFollowTheLetters) {
    static_assert(TsTdSaStCaDa::usage_flags() == 0x3F);
    static_assert(TsSaCa::usage_flags() == 0x15);
    static_assert(Ca::usage_flags() == VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    static_assert(Da::usage_flags() == VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    static_assert(TdSa::usage_flags() == (VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT));
    static_assert(StDa::usage_flags() == (VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT));
    static_assert(ImageUsage<TsTd>);
    // Every marker's flags are its own, and as many as its name has codes.
    std::set<VkImageUsageFlags> distinct;
    for (const UsageRow& row : all_usages) {
        // A code is two letters long, so the 12 letters of "TsTdSaStCaDa" require 6 set bits.
        EXPECT_EQ(static_cast<std::size_t>(__builtin_popcount(row.flags)), row.name.size() / 2) << row.name;
        distinct.insert(row.flags);
    }
    EXPECT_EQ(distinct.size(), all_usages.size());
}

TEST(ImageKindMarkersTest, LayersChannelsAndViewTypes) {
    static_assert(NLayers1::n_layers() == 1 && NLayers6::n_layers() == 6 && NLayers12::n_layers() == 12);
    static_assert(ImageNLayers<NLayers7>);
    static_assert(OneChannel::n_channels() == 1 && FourChannels::n_channels() == 4);
    static_assert(NChannels<ThreeChannels>);
    // The negative half shows that the concept turns away a marker of another family.
    static_assert(ImageDim<Dim2> && !ImageDim<NLayers1>);
    // The order matters: Vulkan numbers these view types from 0 to 6 in just this sequence, so the
    // loop can use the position as the expected value.
    const std::vector<VkImageViewType> types = {
        Type1D::vulkan_image_view_type(),      Type2D::vulkan_image_view_type(),
        Type3D::vulkan_image_view_type(),      Cube::vulkan_image_view_type(),
        Type1DArray::vulkan_image_view_type(), Type2DArray::vulkan_image_view_type(),
        CubeArray::vulkan_image_view_type(),
    };
    for (std::size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(types[i]), i);
    }
    EXPECT_EQ(CubeArray::vulkan_image_view_type(), VK_IMAGE_VIEW_TYPE_CUBE_ARRAY);
}

TEST(SamplesTest, ThePowersOfTwoUpTo64) {
    const std::vector<std::pair<Samples, VkSampleCountFlagBits>> rows = {
        {Samples1, VK_SAMPLE_COUNT_1_BIT},   {Samples2, VK_SAMPLE_COUNT_2_BIT},   {Samples4, VK_SAMPLE_COUNT_4_BIT},
        {Samples8, VK_SAMPLE_COUNT_8_BIT},   {Samples16, VK_SAMPLE_COUNT_16_BIT}, {Samples32, VK_SAMPLE_COUNT_32_BIT},
        {Samples64, VK_SAMPLE_COUNT_64_BIT},
    };
    for (const auto& [samples, bit] : rows) {
        EXPECT_EQ(samples.vulkan_sample_count_flags(), bit);
        // A round trip through both the count and the Vulkan bit has to come back to the same
        // value.
        EXPECT_EQ(Samples::from_n(samples.n()), samples);
        EXPECT_EQ(Samples::from_vulkan(bit), samples);
    }
    EXPECT_EQ(Samples::from_n(8), Samples8);
    EXPECT_EQ(debug_string(Samples8), "Samples8");
    // Zero, values between powers of two, the first one past the limit, and 128, which is a power
    // of two but still too large. The error carries the rejected count.
    for (const std::uint32_t n : {0u, 3u, 6u, 12u, 65u, 128u}) {
        EXPECT_EQ(Samples::try_from_n(n), std::unexpected(InvalidSampleCount{n})) << n;
    }
}

TEST(SamplesDeathTest, AnotherCountStops) {
    // try_from_n returns an error for 3, whereas from_n has no error to return and exits with code
    // 101.
    EXPECT_EXIT((void)Samples::from_n(3), testing::ExitedWithCode(101), "^Invalid sample count\n$");
    // The two bits combine to 5, which names no single sample count.
    EXPECT_EXIT((void)Samples::from_vulkan(VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT), testing::ExitedWithCode(101),
                "Invalid sample count");
}

}  // namespace
}  // namespace hla
