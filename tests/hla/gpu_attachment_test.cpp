// A render target on the real device in a real window: the swapchain's images as
// the colour attachment and allocated depth images as the depth attachment,
// resolved per swapchain image inside a build, as the recording of a draw does.

#include "engine/hla/image/rwimage.hpp"
#include "engine/hla/image/view.hpp"
#include "engine/hla/memory.hpp"
#include "engine/hla/shader/image_sampler.hpp"
#include "engine/hla/shader/rt.hpp"
#include "tests/hla/display_presenter.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <expected>
#include <tuple>
#include <variant>
#include <vector>

namespace hla {
namespace {

using Views = ImageView<NLayers1, Type2D>;
using GameTarget = ColorDepthTarget<ColorAttachment<BGRA8Srgb>, DepthAttachment<D32Sfloat>>;

// Resolves `target` for image indices 0 .. n_indices - 1.
struct ResolveTarget {
    using Artifact = std::expected<std::vector<ResolvedRenderTarget>, CreateImageViewError>;
    using DynState = artifact::NoDynState;

    GameTarget target;
    // May exceed the number of swapchain images: indices are passed on unreduced, and the wrap is
    // left to the resolving call.
    std::size_t n_indices = 0;

    // Gathers one resolved target per index, in index order, so element i of the artifact belongs
    // to image index i. With zero indices the artifact is an empty vector, not an error.
    Artifact build(artifact::ArtifactResolver<ResolveTarget>& resolver) const {
        // Stands in the function body because ResolveTarget is still an incomplete type at class
        // scope, while member function bodies see it complete.
        static_assert(RenderTarget<GameTarget, ResolveTarget>);
        std::vector<ResolvedRenderTarget> resolved;
        for (std::size_t i = 0; i < n_indices; ++i) {
            auto one = resolve_render_target(target, resolver, i);
            if (!one) {
                // The first index that fails ends the build; the targets resolved before it are
                // dropped, so the artifact is complete or an error.
                return std::unexpected(one.error());
            }
            resolved.push_back(std::move(*one));
        }
        return resolved;
    }
};

// Resolves `binding` for image indices 0 .. n_indices - 1.
struct ResolveTexture {
    using Artifact = std::expected<std::vector<ResolvedBindingDescriptor>, ResolveBindingDescriptorError>;
    using DynState = artifact::NoDynState;

    // A tuple because resolve_descriptors takes a whole set of bindings; this one has a single
    // element.
    std::tuple<ImageSamplerBinding<>> bindings;
    std::size_t n_indices = 0;

    Artifact build(artifact::ArtifactResolver<ResolveTexture>& resolver) const {
        std::vector<ResolvedBindingDescriptor> resolved;
        for (std::size_t i = 0; i < n_indices; ++i) {
            auto one = resolve_descriptors(bindings, resolver, i);
            if (!one) {
                return std::unexpected(one.error());
            }
            // One binding gives one descriptor per index, so the front element is the whole
            // result. More bindings in the tuple would need more than front() here.
            resolved.push_back(std::move(one->front()));
        }
        return resolved;
    }
};

class GpuDisplayAttachment : public test::PresenterTest {};

// Resolves the target inside a build, then fetches the same view promises from the cache and
// compares the two index by index.
TEST_F(GpuDisplayAttachment, SwapchainColourAndAllocatedDepthResolvePerImageToTheirViews) {
    const std::size_t n = built_presenter().n_images();
    const auto allocator = Allocator::create(cache(), gpu(), DefaultAllocatorState::create());
    const auto depth_images = ReadWriteImage<D32Sfloat, Da, NLayers1>::create(allocator, builders().extent);
    const auto color_views = Views::create(builders().images);
    const auto depth_views = Views::create(depth_images);
    const GameTarget target = GameTarget::create(ColorAttachment<BGRA8Srgb>::create(color_views),
                                                 DepthAttachment<D32Sfloat>::create(depth_views));
    // One turn and a half round the images, so that the wrap shows.
    const auto resolve = artifact::ArtifactPromise<ResolveTarget>::create(ResolveTarget{target, n + n / 2 + 1});

    // The message after ASSERT_TRUE is only evaluated on failure, so error() is not called on a
    // result that holds a value.
    const auto& resolved = cache().get_ref(resolve);
    ASSERT_TRUE(resolved.has_value()) << debug_string(resolved.error());
    const auto& built_color = cache().get_ref(color_views);
    const auto& built_depth = cache().get_ref(depth_views);
    ASSERT_TRUE(built_color.has_value() && built_depth.has_value());
    // Both sizes must equal n before the loop, since it indexes these vectors with i % n.
    ASSERT_EQ(built_color->size(), n);
    ASSERT_EQ(built_depth->size(), n);
    // With n = 3 there are 3 + 1 + 1 = 5 indices, 0 to 4, which must land on slots 0, 1, 2, 0, 1.
    for (std::size_t i = 0; i < resolved->size(); ++i) {
        SCOPED_TRACE(testing::Message() << "image index " << i << " of " << n);
        const ResolvedRenderTarget& one = (*resolved)[i];
        // These two are assertions because front() and the dereference of depth below need an
        // element to be there.
        ASSERT_EQ(one.color.size(), 1u);
        ASSERT_TRUE(one.depth.has_value());
        const ResolvedAttachment& color = one.color.front();
        const ResolvedAttachment& depth = *one.depth;

        // The very view artifacts the view builders made, of slot i mod n.
        EXPECT_EQ(color.view, (*built_color)[i % n].view);
        EXPECT_EQ(depth.view, (*built_depth)[i % n].view);
        // Ties the slot order of the views to the presenter's own image order; equal views alone
        // would not show that.
        EXPECT_EQ(color.view->image(), built_presenter().images[i % n]);
        // The id is that of the promise the attachment was made from, so it is the same for every
        // image index.
        EXPECT_EQ(color.id, color_views.id());
        EXPECT_EQ(depth.id, depth_views.id());

        EXPECT_EQ(color.format, VK_FORMAT_B8G8R8A8_SRGB);
        EXPECT_EQ(color.view->format(), color.format);
        EXPECT_EQ(depth.format, VK_FORMAT_D32_SFLOAT);
        EXPECT_EQ(depth.view->format(), depth.format);
        EXPECT_EQ((*built_color)[i % n].samples, Samples1);
        EXPECT_EQ((*built_depth)[i % n].samples, Samples1);

        // Only the colour attachment comes from swapchain images, so only it may be marked
        // presentable.
        EXPECT_TRUE(color.presentable);
        EXPECT_FALSE(depth.presentable);
        EXPECT_EQ(color.extent.width, width);
        EXPECT_EQ(color.extent.height, height);
        EXPECT_EQ(depth.extent.width, width);
        EXPECT_EQ(depth.extent.height, height);
    }
}

TEST_F(GpuDisplayAttachment, ViewsKnowWhetherTheirImageCanBeDrawnInto) {
    const auto allocator = Allocator::create(cache(), gpu(), DefaultAllocatorState::create());
    const auto sampled = Views::create(ReadWriteImage<RGBA8Unorm, TdSa, NLayers1>::create(allocator, builders().extent));
    const auto depth = Views::create(ReadWriteImage<D32Sfloat, SaDa, NLayers1>::create(allocator, builders().extent));
    const auto swapchain = Views::create(builders().images);
    const struct {
        // A reference, so the promises named in the rows must be locals that outlive the loop, not
        // temporaries.
        const artifact::ArtifactPromise<Views>& views;
        bool writable;
    } rows[] = {{sampled, false}, {depth, true}, {swapchain, true}};
    for (const auto& row : rows) {
        const auto& built = cache().get_ref(row.views);
        ASSERT_TRUE(built.has_value()) << debug_string(built.error());
        // Checks the view of every slot, as the flag is stored per view and not once per promise.
        for (const ImageViewArtifact& view : *built) {
            EXPECT_EQ(view.writable, row.writable);
        }
    }
}

// Unlike the attachments, which use slot i % n, a sampled image is expected from the slot before
// the image index.
TEST_F(GpuDisplayAttachment, AnImageSamplerBindingResolvesToTheSamplerAndTheViewOfTheSlotBefore) {
    const std::size_t n = built_presenter().n_images();
    const auto allocator = Allocator::create(cache(), gpu(), DefaultAllocatorState::create());
    const auto views = Views::create(ReadWriteImage<RGBA8Unorm, TdSa, NLayers1>::create(allocator, builders().extent));
    const auto sampler = Sampler::create(cache(), gpu(),
                                         SamplerConfig::builder()
                                             .mag_filter(Filter::Linear)
                                             .min_filter(Filter::Linear)
                                             .mipmap_mode(MipmapMode::Linear)
                                             .border_address_mode(BorderAddressMode::clamp_to_edge())
                                             .coordinate_mode(CoordinateMode::Normalized)
                                             .build());
    static_assert(binding_types<std::tuple<ImageSamplerBinding<>>>().front() == BindingType::CombinedImageSampler);
    // n + 1 indices visit each slot once and then wrap: with n = 3, indices 0, 1, 2, 3 read slots
    // 2, 0, 1, 2.
    const auto resolve = artifact::ArtifactPromise<ResolveTexture>::create(
        ResolveTexture{{ImageSamplerBinding<>::create(sampler, views)}, n + 1});

    const auto& resolved = cache().get_ref(resolve);
    ASSERT_TRUE(resolved.has_value()) << debug_string(resolved.error());
    const auto& built_views = cache().get_ref(views);
    const auto& built_sampler = cache().get_ref(sampler);
    ASSERT_TRUE(built_views.has_value() && built_sampler.has_value());
    ASSERT_EQ(resolved->size(), n + 1);
    for (std::size_t i = 0; i < resolved->size(); ++i) {
        SCOPED_TRACE(testing::Message() << "image index " << i << " of " << n);
        // std::get throws if the descriptor holds another alternative, which fails the test before
        // any field is compared.
        const auto& one = std::get<ResolvedBindingDescriptor::CombinedImageSampler>((*resolved)[i].value());
        EXPECT_EQ(one.sampler, (*built_sampler)->lla_sampler);
        // n is added before 1 is taken away because i is unsigned: at i = 0, i - 1 would wrap to a
        // huge value, whose remainder is in general not n - 1. With n = 3, (0 + 3 - 1) % 3 = 2,
        // the last slot.
        EXPECT_EQ(one.view, (*built_views)[(i + n - 1) % n].view);
    }
}

}  // namespace
}  // namespace hla
