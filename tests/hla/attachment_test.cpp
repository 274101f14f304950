// Attachments and the image sampler binding on plain data: which view of the
// per-image list image i gets, what a resolved attachment carries, and the stop
// for an image that cannot be drawn into.

#include "engine/hla/shader/image_sampler.hpp"
#include "engine/hla/shader/rt.hpp"

#include <gtest/gtest.h>

#include <array>
#include <concepts>
#include <utility>
#include <cstddef>
#include <memory>
#include <vector>

namespace hla {
namespace {

// Distinct, never dereferenced handles: an empty owner aliasing a slot of `slots`,
// so that identities can be compared without a device.
std::array<char, 8> slots{};
template <class T>
std::shared_ptr<T> fake_handle(std::size_t slot) {
    return std::shared_ptr<T>(std::shared_ptr<void>(), reinterpret_cast<T*>(&slots[slot]));
}

const int view_builder = 0;
const artifact::BuilderId view_id(&view_builder);

// `n` writable views; view k is k + 1 pixels wide so that the chosen one shows.
std::vector<ImageViewArtifact> views(std::size_t n, bool presentable = false) {
    std::vector<ImageViewArtifact> list;
    for (std::size_t k = 0; k < n; ++k) {
        list.push_back(ImageViewArtifact{fake_handle<lla::ImageView>(k), view_id,
                                         VkExtent2D{static_cast<std::uint32_t>(k + 1), 48}, Samples1, presentable,
                                         true, VK_FORMAT_D24_UNORM_S8_UINT});
    }
    return list;
}

TEST(AttachmentTest, ImageIDrawsIntoSlotIModN) {
    struct Row {
        std::size_t n_views;
        std::size_t image_index;
        std::size_t slot;
    };
    // Unlike a binding, which reads the slot before: three buffers give 2, 0, 1, 2.
    const Row rows[] = {{3, 0, 0}, {3, 1, 1}, {3, 2, 2}, {3, 3, 0}, {3, 7, 1}, {1, 0, 0}, {1, 5, 0}, {2, 3, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.n_views << " views, image " << row.image_index);
        const std::vector<ImageViewArtifact> list = views(row.n_views);
        const ResolvedAttachment resolved = attachment_at(list, view_id, row.image_index, VK_FORMAT_B8G8R8A8_SRGB);
        EXPECT_EQ(resolved.view, list[row.slot].view);
        EXPECT_EQ(resolved.extent.width, row.slot + 1);
        EXPECT_EQ(resolved.extent.height, 48u);
    }
}

TEST(AttachmentTest, CarriesTheBuilderTheMarkersFormatAndThePresentableFlag) {
    for (const bool presentable : {false, true}) {
        SCOPED_TRACE(presentable);
        // The views say nothing about the format: it is the attachment's own.
        const ResolvedAttachment resolved = attachment_at(views(2, presentable), view_id, 1, VK_FORMAT_D32_SFLOAT);
        EXPECT_EQ(resolved.id, view_id);
        EXPECT_EQ(resolved.format, VK_FORMAT_D32_SFLOAT);
        EXPECT_EQ(resolved.presentable, presentable);
    }
    EXPECT_EQ(ColorAttachment<BGRA8Srgb>::format(), VK_FORMAT_B8G8R8A8_SRGB);
    EXPECT_EQ(DepthAttachment<D32Sfloat>::format(), VK_FORMAT_D32_SFLOAT);
}

TEST(AttachmentTest, AFormatTheGpuChoseIsTheImages) {
    // The views' images were made in D24_UNORM_S8_UINT, the GPU's depth format.
    EXPECT_EQ(DepthAttachment<DeviceDepth>::format(), VK_FORMAT_UNDEFINED);
    const ResolvedAttachment resolved =
        attachment_at(views(2), view_id, 0, DepthAttachment<DeviceDepth>::format());
    EXPECT_EQ(resolved.format, VK_FORMAT_D24_UNORM_S8_UINT);
    static_assert(DepthFormat<DeviceDepth> && !ColorFormat<DeviceDepth>);
}

TEST(AttachmentTest, AttachmentFormatsFollowTheirAspect) {
    static_assert(ColorFormat<BGRA8Srgb> && ColorFormat<RGBA32Sfloat>);
    static_assert(!ColorFormat<D32Sfloat> && !ColorFormat<D24UnormS8Uint>);
    static_assert(DepthFormat<D32Sfloat> && DepthFormat<D16UnormS8Uint>);
    static_assert(!DepthFormat<BGRA8Srgb>);
    // Wrapping a view promise as a colour attachment keeps the view's kind.
    using ArrayViews = artifact::ArtifactPromise<ImageView<NLayers2, Type2DArray>>;
    static_assert(std::same_as<decltype(ImageAttachment::new_color<RGBA8Unorm>(std::declval<ArrayViews>())),
                               ColorAttachment<RGBA8Unorm, NLayers2, Type2DArray>>);
    SUCCEED();
}

TEST(AttachmentTest, WritableMeansAColourOrDepthAttachmentUsage) {
    static_assert(usage_is_writable(Ca::usage_flags()) && usage_is_writable(Da::usage_flags()));
    static_assert(usage_is_writable(TsTdSaCaDa::usage_flags()) && usage_is_writable(SaDa::usage_flags()));
    static_assert(!usage_is_writable(TsTdSaSt::usage_flags()) && !usage_is_writable(Sa::usage_flags()));
    SUCCEED();
}

TEST(AttachmentTest, AnImageThatCannotBeDrawnIntoStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Only the chosen view counts: slot 1 of three is not writable.
    std::vector<ImageViewArtifact> list = views(3);
    list[1].writable = false;
    EXPECT_EQ(attachment_at(list, view_id, 3, VK_FORMAT_B8G8R8A8_SRGB).view, list[0].view);
    EXPECT_EXIT(attachment_at(list, view_id, 4, VK_FORMAT_B8G8R8A8_SRGB), testing::ExitedWithCode(101),
                "^Image is not writable!\n$");
}

TEST(ImageSamplerBindingTest, ImageIReadsTheViewOfTheSlotBeforeWithTheSampler) {
    EXPECT_EQ(ImageSamplerBinding<>::ty(), BindingType::CombinedImageSampler);
    const auto sampler = fake_handle<lla::Sampler>(7);
    const Sampler::Artifact built_sampler = std::make_shared<const SamplerArtifact>(SamplerArtifact{sampler});
    const std::expected<std::vector<ImageViewArtifact>, CreateImageViewError> built_views = views(3);
    const std::size_t expected_slots[] = {2, 0, 1, 2};
    for (std::size_t i = 0; i < std::size(expected_slots); ++i) {
        SCOPED_TRACE(i);
        auto descriptor = image_sampler_descriptor(built_sampler, built_views, i);
        ASSERT_TRUE(descriptor.has_value());
        EXPECT_EQ(descriptor->binding_type(), BindingType::CombinedImageSampler);
        const auto& resolved = std::get<ResolvedBindingDescriptor::CombinedImageSampler>(descriptor->value());
        EXPECT_EQ(resolved.sampler, sampler);
        EXPECT_EQ(resolved.view, (*built_views)[expected_slots[i]].view);
    }
}

TEST(ImageSamplerBindingTest, AFailedSamplerOrViewBuildIsReturned) {
    const Sampler::Artifact good_sampler = std::make_shared<const SamplerArtifact>(SamplerArtifact{nullptr});
    const Sampler::Artifact bad_sampler = std::unexpected(CreateSamplerError(DeviceLost{}));
    const std::expected<std::vector<ImageViewArtifact>, CreateImageViewError> good_views = views(1);
    const std::expected<std::vector<ImageViewArtifact>, CreateImageViewError> bad_views =
        std::unexpected(CreateImageViewError(OutOfDeviceMemory{}));

    const auto sampler_failed = image_sampler_descriptor(bad_sampler, bad_views, 0);
    ASSERT_FALSE(sampler_failed.has_value());
    EXPECT_EQ(sampler_failed.error(), ResolveBindingDescriptorError(DeviceLost{}));
    const auto views_failed = image_sampler_descriptor(good_sampler, bad_views, 0);
    ASSERT_FALSE(views_failed.has_value());
    EXPECT_EQ(views_failed.error(), ResolveBindingDescriptorError(OutOfDeviceMemory{}));
}

}  // namespace
}  // namespace hla
