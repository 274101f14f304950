/*
 * Exercises the bookkeeping behind a draw command buffer and the plain functions that turn its
 * contents into Vulkan descriptions. The fixture tests add render targets, shader sets, pipeline
 * configs and draw commands in that order, because each entry names its parent by number, and then
 * read the registry back out of the cache. The later tests need no fixture: they feed hand-made
 * attachments, configurations and descriptor counts to the functions and compare the structs that
 * come back. The last group checks that the error types nest, so that a failure deep in a build
 * can be passed up to the caller.
 */
#include "engine/hla/draw/command.hpp"
#include "engine/hla/draw/registry.hpp"
#include "engine/hla/draw/util.hpp"

#include "assets/gpu_types.hpp"
#include "engine/hla/buffer/rwbuffer.hpp"
#include "engine/hla/gpu/caps.hpp"
#include "engine/hla/gpu/select.hpp"
#include "tests/artifact/test_builders.hpp"
#include "tests/hla/error_cases.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>

namespace hla {
namespace {

// A render target with nothing to resolve: these tests never build.
struct NoTarget {
    // Succeeds with an empty list rather than failing. It is a template because a target must
    // accept a resolver for whichever requester asks, and both arguments go unnamed as nothing is
    // looked up.
    template <class Requester>
    std::expected<std::vector<ResolvedAttachment>, CreateImageViewError> resolve_color_attachments(
        artifact::ArtifactResolver<Requester>&, std::size_t) const {
        return std::vector<ResolvedAttachment>{};
    }
    // An empty optional inside a successful result means there is no depth attachment, which is
    // different from an error while resolving one.
    template <class Requester>
    std::expected<std::optional<ResolvedAttachment>, CreateImageViewError> resolve_depth_attachment(
        artifact::ArtifactResolver<Requester>&, std::size_t) const {
        return std::optional<ResolvedAttachment>();
    }
};

// The smallest vertex with two attributes of different size. The position takes bytes 0 to 7 and
// the colour bytes 8 to 19, so the second attribute starts at 8.
struct FlatVertex {
    std::array<float, 2> pos;
    std::array<float, 3> color;
    // The offsets are written by hand and must follow the member order above. The position of an
    // entry in this array becomes its shader location, as the vertex input test below checks.
    static constexpr std::array<VertexAttributeAt, 2> vertex_attributes() {
        return {attribute_at<std::array<float, 2>>(0), attribute_at<std::array<float, 3>>(8)};
    }
};
// Five floats of 4 bytes with no padding. The stride expected further down is this same 20, so a
// new member has to change both.
static_assert(sizeof(FlatVertex) == 20);

using Camera = ReadWriteBuffer<assets::UniformBufferObject, U, HvHc>;
using Instances = ReadWriteBuffer<assets::InstanceData, S, HvHc>;
using Mesh = ReadOnlyBuffer<FlatVertex, V, HvHc>;
using CameraAndInstances = std::tuple<UniformBufferBinding<Camera>, StorageBufferBinding<Instances>>;
using Set = ShaderSet<FlatVertex, CameraAndInstances, NoTarget>;

// Promises of everything a registry names, none of them ever built.
class DrawRegistryTest : public ::testing::Test {
protected:
    DrawRegistryTest()
        : gpu_(Gpu::create(std::make_shared<const CapSet>(CapSet::of(Graphics{})), default_device_selector)),
          presenter_(artifact::ArtifactPromise<Presenter>::create(
              Presenter{artifact::ArtifactPromise<Surface>::create(Surface{gpu_})})),
          draw_(DrawCommandBuffer::create(cache_, presenter_)) {}

    // Each call makes a new pair of shader modules. Their loaders return no words at all, which is
    // enough while only the numbers and links of the registry are looked at.
    Set shader_set() {
        return Set::create(ShaderModule<VertexType>::create(gpu_, [] { return std::vector<std::uint32_t>{}; }),
                           ShaderModule<FragmentType>::create(gpu_, [] { return std::vector<std::uint32_t>{}; }));
    }
    // The viewport is the only setting given here; everything else is left to the builder's
    // defaults.
    artifact::ArtifactPromise<RasterPipelineConfig> config() {
        return RasterPipelineConfig::create(cache_, Configuration::builder().viewport(Viewport::whole()).build());
    }
    // Camera and instances are bound in tuple order, so the camera is binding 0 and the instances
    // binding 1. The closing function picks the buffers of element 1, the instance list, as what
    // the instanced draw counts its instances from.
    auto draw_command() {
        auto camera = Camera::new_uninit(cache_, Allocator::create(cache_, gpu_, DefaultAllocatorState::create()),
                                         presenter_, 1);
        auto instances = Instances::new_uninit(
            cache_, Allocator::create(cache_, gpu_, DefaultAllocatorState::create()), presenter_, 3);
        auto mesh = Mesh::create(cache_, Allocator::create(cache_, gpu_, DefaultAllocatorState::create()),
                                 std::vector<FlatVertex>{});
        return DrawCommand::new_instanced(
            CameraAndInstances{UniformBufferBinding<Camera>::create(camera),
                               StorageBufferBinding<Instances>::create(instances)},
            Vertices(mesh), [](const CameraAndInstances& bindings) { return std::get<1>(bindings).buffers; });
    }
    // Looks the state up afresh on each call, so an expectation written after an add sees the
    // result of that add. The reference is const; tests that change the registry go through
    // get_dyn_state_mut instead.
    const DrawCommandRegistry& registry() { return cache_.get_dyn_state(draw_)->registry; }

    // The order of these members matters. C++ initialises them as declared, and draw_ is created
    // from cache_ and presenter_, while presenter_ is created from gpu_. They are destroyed in
    // reverse, so the cache goes last.
    artifact::ArtifactCache cache_;
    artifact::ArtifactPromise<Gpu> gpu_;
    artifact::ArtifactPromise<Presenter> presenter_;
    artifact::ArtifactPromise<DrawCommandBuffer> draw_;
};

// Numbers are counted per table and not per parent or across tables: the first entry of each kind
// gets 0, whatever has been added to the others.
TEST_F(DrawRegistryTest, EachTableNumbersItsEntriesFromZero) {
    EXPECT_EQ(draw_.add_render_target(cache_, NoTarget{}), 0u);
    EXPECT_EQ(draw_.add_render_target(cache_, NoTarget{}), 1u);
    // The sets are hung crosswise, set 0 under target 1 and set 1 under target 0. With equal
    // numbers on both sides, a link that stored the child's number in place of the parent's would
    // go unnoticed.
    const auto first_set = draw_.add_shader_set(cache_, 1, shader_set());
    const auto second_set = draw_.add_shader_set(cache_, 0, shader_set());
    EXPECT_EQ(first_set.nr, 0u);
    EXPECT_EQ(second_set.nr, 1u);
    // The config goes under set 1 and still gets number 0, so its own number and its parent's
    // differ as well.
    const auto config_id = draw_.add_pipeline_config(cache_, second_set, config());
    EXPECT_EQ(config_id.nr, 0u);
    EXPECT_EQ(draw_.add_draw_command(cache_, config_id, draw_command()).nr, 0u);
    EXPECT_EQ(draw_.add_draw_command(cache_, config_id, draw_command()).nr, 1u);

    // next_nr is the number the next entry will get. With nothing removed it equals the number of
    // entries, here 2, 2, 1 and 2.
    EXPECT_EQ(registry().render_targets.next_nr(), 2u);
    EXPECT_EQ(registry().shader_sets.next_nr(), 2u);
    EXPECT_EQ(registry().pipeline_configs.next_nr(), 1u);
    EXPECT_EQ(registry().draw_commands.next_nr(), 2u);
    // Each child knows its parent and each parent its children.
    EXPECT_EQ(registry().render_targets.map().at(1)->shader_set_nrs(), NrSet{0});
    EXPECT_EQ(registry().shader_sets.map().at(1)->render_target_nr(), 0u);
    EXPECT_EQ(registry().shader_sets.map().at(1)->pipeline_config_nrs(), NrSet{0});
    EXPECT_EQ(registry().pipeline_configs.map().at(0)->shader_set_nr(), 1u);
    EXPECT_EQ(registry().pipeline_configs.map().at(0)->draw_command_nrs(), (NrSet{0, 1}));
    EXPECT_EQ(registry().draw_commands.map().at(1)->pipeline_config_nr(), 0u);
    EXPECT_TRUE(registry().draw_commands.map().at(1)->has_bindings());
}

// Adding a second child must extend the parent's set of numbers and not replace it, so the target
// ends with both 0 and 1.
TEST_F(DrawRegistryTest, TwoShaderSetsUnderOneRenderTargetAreBothItsChildren) {
    const std::uint64_t target = draw_.add_render_target(cache_, NoTarget{});
    draw_.add_shader_set(cache_, target, shader_set());
    draw_.add_shader_set(cache_, target, shader_set());
    EXPECT_EQ(registry().render_targets.map().at(target)->shader_set_nrs(), (NrSet{0, 1}));
}

// A build can take the tables out of the registry and return them afterwards. The test follows one
// render target through that round trip and then adds another.
TEST_F(DrawRegistryTest, TablesLentToABuildComeBackWithTheirNumbering) {
    draw_.add_render_target(cache_, NoTarget{});
    DrawCommandRegistry& held = cache_.get_dyn_state_mut(draw_)->registry;
    RegistryTables tables = RegistryTables::take_from(held);
    // Only the entries move out. The counter stays at 1, so number 0 is not handed out a second
    // time while its owner is away.
    EXPECT_TRUE(held.render_targets.map().empty());
    EXPECT_EQ(held.render_targets.next_nr(), 1u);
    // Putting the tables back uses them up, hence the move. The entry returns under its old number
    // and the ids that callers hold stay valid.
    std::move(tables).put_back_into(held);
    EXPECT_EQ(held.render_targets.map().size(), 1u);
    // The new target gets 1 and not 0, which shows that neither taking nor returning the tables
    // reset the counter.
    EXPECT_EQ(draw_.add_render_target(cache_, NoTarget{}), 1u);
}

TEST_F(DrawRegistryTest, RemovingADrawCommandLeavesItsSiblings) {
    const auto set = draw_.add_shader_set(cache_, draw_.add_render_target(cache_, NoTarget{}), shader_set());
    const auto config_id = draw_.add_pipeline_config(cache_, set, config());
    draw_.add_draw_command(cache_, config_id, draw_command());
    draw_.add_draw_command(cache_, config_id, draw_command());
    // Removes child 0 from the parent's set only. The call is made on the config itself, so the
    // test says nothing about the entry in the draw command table.
    cache_.get_dyn_state_mut(draw_)->registry.pipeline_configs.map().at(0)->remove_draw_command(0);
    EXPECT_EQ(registry().pipeline_configs.map().at(0)->draw_command_nrs(), NrSet{1});
}

using DrawRegistryDeathTest = DrawRegistryTest;

// GoogleTest runs suites whose name ends in DeathTest before the others, which is why the fixture
// has a second name. Each add names a parent number that its table does not hold, and the process
// must stop instead of leaving an orphan.
TEST_F(DrawRegistryDeathTest, AddingUnderAParentThatDoesNotExistStops) {
    const std::uint64_t target = draw_.add_render_target(cache_, NoTarget{});
    const auto set = draw_.add_shader_set(cache_, target, shader_set());
    // The second set makes 1 a valid shader set number. The draw command case below asks for
    // pipeline config 0 + 1 = 1, so a lookup in the wrong table would find an entry and the case
    // would fail.
    draw_.add_shader_set(cache_, target, shader_set());
    const auto config_id = draw_.add_pipeline_config(cache_, set, config());
    struct Case {
        const char* name;
        std::function<void()> add;
        const char* message;
    };
    // The tables hold target 0, sets 0 and 1, and config 0, while the cases ask for target 3, set
    // 5 and config 1. The adds are wrapped in functions so that none of them runs while this array
    // is being built.
    const Case cases[] = {
        {"shader set", [&] { draw_.add_shader_set(cache_, 3, shader_set()); }, "^Render target does not exist!\n$"},
        {"pipeline config", [&] { draw_.add_pipeline_config(cache_, ShaderSetId<FlatVertex, CameraAndInstances, NoTarget>(5), config()); },
         "^Shader set does not exist!\n$"},
        {"draw command",
         [&] { draw_.add_draw_command(cache_, PipelineConfigId<FlatVertex, CameraAndInstances>(config_id.nr + 1), draw_command()); },
         "^Pipeline config does not exist!\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The add runs in a child process, so its exit does not end the test and the registry here
        // is unchanged for the next case. The anchors in the pattern demand that the message is
        // the whole of the error output.
        EXPECT_EXIT(c.add(), testing::ExitedWithCode(101), c.message);
    }
}

// The cache keeps dynamic state without its static type, so a state of the wrong type can only be
// noticed at run time. An int is planted under the builder's id, and the add must stop instead of
// reading it as a registry.
TEST_F(DrawRegistryDeathTest, ADynamicStateOfAnotherTypeStops) {
    // A second command buffer is used so that the fixture's own draw_ keeps its proper state.
    auto other = DrawCommandBuffer::create(cache_, presenter_);
    artifact::CacheTestAccess::plant_dyn_state(cache_, other.id(), 42);
    EXPECT_EXIT(other.add_render_target(cache_, NoTarget{}), testing::ExitedWithCode(101),
                "^Cached Builder DynState is of invalid type\n$");
}

// ---------------------------------------------------------------------------
// What a pipeline config and a draw command resolve to

TEST(DrawResolutionTest, BindingsGiveOneLayoutBindingEachForEveryGraphicsStage) {
    // The result depends on the tuple type alone, so no buffer has to exist. An element's position
    // gives its binding number and its wrapper gives the descriptor type.
    const auto bindings = layout_bindings_of<CameraAndInstances>();
    ASSERT_EQ(bindings.size(), 2u);
    const std::array<VkDescriptorType, 2> types{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER};
    for (std::uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(bindings[i].binding, i);
        EXPECT_EQ(bindings[i].descriptor_type, types[i]);
        EXPECT_EQ(bindings[i].descriptor_count, 1u);
        // 31 is VK_SHADER_STAGE_ALL_GRAPHICS: vertex 1, tessellation control 2, tessellation
        // evaluation 4, geometry 8 and fragment 16.
        EXPECT_EQ(bindings[i].stage_flags, 31u);
    }
    EXPECT_TRUE(layout_bindings_of<std::tuple<>>().empty());
}

TEST(DrawResolutionTest, AVertexTypeGivesOnePerVertexBindingAndAnAttributePerLocation) {
    const VertexInputDescription input = vertex_input_of<FlatVertex>();
    ASSERT_EQ(input.bindings.size(), 1u);
    EXPECT_EQ(input.bindings[0].binding, 0u);
    EXPECT_EQ(input.bindings[0].stride, 20u);
    EXPECT_EQ(input.bindings[0].inputRate, VK_VERTEX_INPUT_RATE_VERTEX);
    ASSERT_EQ(input.attributes.size(), 2u);
    // Each row reads location, binding, format, offset. Two floats at offset 0 become R32G32 and
    // three floats at offset 8 become R32G32B32, both read from the single binding 0.
    const std::array<std::array<std::uint32_t, 4>, 2> expected{{{0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
                                                                {1, 0, VK_FORMAT_R32G32B32_SFLOAT, 8}}};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& a = input.attributes[i];
        EXPECT_EQ((std::array<std::uint32_t, 4>{a.location, a.binding, static_cast<std::uint32_t>(a.format), a.offset}),
                  expected[i]);
    }
}

// The index type follows from the element type at compile time. Having no index buffer is a type
// of its own, which maps to VK_INDEX_TYPE_NONE_KHR, so callers can ask either kind of Vertices the
// same question.
TEST(DrawResolutionTest, IndexElementsGiveTheirVulkanIndexType) {
    EXPECT_EQ(IndexType<std::uint16_t>::vulkan_index_type(), VK_INDEX_TYPE_UINT16);
    EXPECT_EQ(IndexType<std::uint32_t>::vulkan_index_type(), VK_INDEX_TYPE_UINT32);
    EXPECT_EQ(IndexType<NoIndexBuffer>::vulkan_index_type(), VK_INDEX_TYPE_NONE_KHR);
    EXPECT_EQ(static_cast<std::uint32_t>(VK_INDEX_TYPE_NONE_KHR), 1000165000u);
    static_assert(!IndexElement<std::uint8_t>, "8-bit indices need an extension the engine never enables");
    using Indexed = Vertices<Mesh, ReadOnlyBuffer<std::uint16_t, I, HvHc>>;
    EXPECT_EQ(Indexed::vulkan_index_type(), VK_INDEX_TYPE_UINT16);
    EXPECT_EQ(Vertices<Mesh>::vulkan_index_type(), VK_INDEX_TYPE_NONE_KHR);
    // A buffer that is not an index buffer cannot index.
    static_assert(!IndexBuffer<ReadOnlyBuffer<std::uint32_t, V, HvHc>>);
    // A matching element type is not enough: the buffer's usage has to fit as well, so FlatVertex
    // elements in an index buffer are refused.
    static_assert(!VertexBufferOf<ReadOnlyBuffer<FlatVertex, I, HvHc>, FlatVertex>);
}

// ---------------------------------------------------------------------------
// Render passes and pools

ResolvedAttachment attachment(std::uintptr_t id, VkFormat format, bool presentable, VkExtent2D extent = {64, 32}) {
    // The number is turned into a pointer only to serve as an identity. Two attachments with the
    // same number count as one, and different numbers keep them apart. The handle stays null, and
    // the flags for kept and cleared_where_tested are set by the tests that need them.
    return ResolvedAttachment{artifact::BuilderId(reinterpret_cast<const void*>(id)), extent, nullptr, format,
                              presentable};
}

TEST(DrawRenderPassTest, AttachmentsAreClearedStoredAndLeftForWhatComesNext) {
    // Drawn over what came before, into a depth buffer cleared where tested.
    ResolvedAttachment kept_swapchain = attachment(0x10, VK_FORMAT_B8G8R8A8_SRGB, true);
    // Keeping the contents changes two fields together: the load op becomes LOAD and the initial
    // layout becomes the one the image was left in. With UNDEFINED as the initial layout Vulkan
    // may throw the old contents away.
    kept_swapchain.kept = true;
    ResolvedAttachment depth_where_tested = attachment(0x20, VK_FORMAT_D32_SFLOAT, false);
    // The depth is not cleared on load here, so its load op is DONT_CARE. The clearing is left to
    // rectangles such as depth_clear_rects works out.
    depth_where_tested.cleared_where_tested = true;
    struct Case {
        const char* name;
        ResolvedRenderTarget target;
        std::vector<VkAttachmentLoadOp> load_ops;
        std::vector<VkImageLayout> initial_layouts;
        std::vector<VkImageLayout> final_layouts;
        std::vector<VkFormat> formats;
    };
    // The expected vectors run in attachment order, colour first and depth second, and have one
    // entry for each attachment of the target. A presentable image ends ready for presenting, an
    // offscreen one stays a colour attachment.
    const Case cases[] = {
        {"swapchain and depth",
         {{attachment(0x10, VK_FORMAT_B8G8R8A8_SRGB, true)}, attachment(0x20, VK_FORMAT_D32_SFLOAT, false)},
         {VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_LOAD_OP_CLEAR},
         {VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_UNDEFINED},
         {VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL},
         {VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_D32_SFLOAT}},
        {"offscreen colour",
         {{attachment(0x10, VK_FORMAT_R8G8B8A8_UNORM, false)}, std::nullopt},
         {VK_ATTACHMENT_LOAD_OP_CLEAR},
         {VK_IMAGE_LAYOUT_UNDEFINED},
         {VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL},
         {VK_FORMAT_R8G8B8A8_UNORM}},
        {"kept swapchain and depth cleared where tested",
         {{kept_swapchain}, depth_where_tested},
         {VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_LOAD_OP_DONT_CARE},
         {VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_LAYOUT_UNDEFINED},
         {VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL},
         {VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_D32_SFLOAT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RenderPassLayout layout = render_pass_layout(c.target, Samples1);
        // This has to be an ASSERT, since the loop indexes the expected vectors with the same
        // counter.
        ASSERT_EQ(layout.descriptions.size(), c.final_layouts.size());
        for (std::size_t i = 0; i < layout.descriptions.size(); ++i) {
            const VkAttachmentDescription& d = layout.descriptions[i];
            EXPECT_EQ(d.format, c.formats[i]);
            EXPECT_EQ(d.samples, VK_SAMPLE_COUNT_1_BIT);
            EXPECT_EQ(d.loadOp, c.load_ops[i]);
            EXPECT_EQ(d.storeOp, VK_ATTACHMENT_STORE_OP_STORE);
            EXPECT_EQ(d.stencilLoadOp, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
            EXPECT_EQ(d.stencilStoreOp, VK_ATTACHMENT_STORE_OP_DONT_CARE);
            EXPECT_EQ(d.initialLayout, c.initial_layouts[i]);
            EXPECT_EQ(d.finalLayout, c.final_layouts[i]);
        }
        ASSERT_EQ(layout.color_references.size(), 1u);
        EXPECT_EQ(layout.color_references[0].attachment, 0u);
        EXPECT_EQ(layout.color_references[0].layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        // The depth reference exists exactly when the target has a depth attachment. With one
        // colour in front of it, its index is 1.
        EXPECT_EQ(layout.depth_reference.has_value(), c.target.depth.has_value());
        if (layout.depth_reference) {
            EXPECT_EQ(layout.depth_reference->attachment, 1u);
            EXPECT_EQ(layout.depth_reference->layout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
        }
        EXPECT_EQ(layout.extent.width, 64u);
        EXPECT_EQ(layout.extent.height, 32u);
    }
}

// Attachments are told apart by builder id. Both colour references point at index 0, over one
// description and one view, because Vulkan expects separate attachments not to share memory unless
// they are marked as aliasing.
TEST(DrawRenderPassTest, AnAttachmentNamedTwiceIsOneAttachment) {
    const ResolvedRenderTarget target{
        {attachment(0x10, VK_FORMAT_R8G8B8A8_UNORM, false), attachment(0x10, VK_FORMAT_R8G8B8A8_UNORM, false)},
        std::nullopt};
    const RenderPassLayout layout = render_pass_layout(target, Samples1);
    EXPECT_EQ(layout.descriptions.size(), 1u);
    EXPECT_EQ(layout.views.size(), 1u);
    ASSERT_EQ(layout.color_references.size(), 2u);
    EXPECT_EQ(layout.color_references[1].attachment, 0u);
}

// Vulkan looks clear values up by attachment number, so their order must follow the descriptions:
// a zero for each colour, then depth 1.0, the far end of the range.
TEST(DrawRenderPassTest, ClearValuesAreColourThenDepthByAttachment) {
    const auto color = attachment(0x10, VK_FORMAT_R8G8B8A8_UNORM, false);
    const auto depth = attachment(0x20, VK_FORMAT_D32_SFLOAT, false);
    ResolvedAttachment kept_color = color;
    kept_color.kept = true;
    ResolvedAttachment depth_where_tested = depth;
    depth_where_tested.cleared_where_tested = true;
    struct Case {
        const char* name;
        ResolvedRenderTarget target;
        std::vector<bool> is_depth;
    };
    // The first case has no depth attachment and still expects a depth value at the end. Vulkan
    // ignores values beyond the attachments, so the extra one does no harm. When nothing is
    // cleared on load the list is empty.
    const Case cases[] = {
        {"colour", {{color}, std::nullopt}, {false, true}},
        {"colour and depth", {{color}, depth}, {false, true}},
        {"two colours and depth", {{color, attachment(0x30, VK_FORMAT_R8G8B8A8_UNORM, false)}, depth},
         {false, false, true}},
        {"nothing cleared on load", {{kept_color}, depth_where_tested}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<VkClearValue> values = clear_values(render_pass_layout(c.target, Samples1));
        ASSERT_EQ(values.size(), c.is_depth.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            // VkClearValue is a union, so the expectation has to know which member was written
            // before it reads one.
            if (c.is_depth[i]) {
                EXPECT_EQ(values[i].depthStencil.depth, 1.0f);
                EXPECT_EQ(values[i].depthStencil.stencil, 0u);
            } else {
                for (const float channel : values[i].color.float32) {
                    EXPECT_EQ(channel, 0.0f);
                }
            }
        }
    }
}

// A render pass describes formats, layouts and samples but not views, so one can serve all images
// of a swapchain. The comparison has to ignore the image's identity and nothing else that is tried
// here.
TEST(DrawRenderPassTest, ARenderPassServesTargetsWithTheSameAttachments) {
    const auto swapchain = [](std::uintptr_t id) { return attachment(id, VK_FORMAT_B8G8R8A8_SRGB, true); };
    const auto depth = attachment(0x20, VK_FORMAT_D32_SFLOAT, false);
    const RenderPassLayout image_0 = render_pass_layout({{swapchain(0x10)}, depth}, Samples1);
    // Another image of the same swapchain: other views, the same render pass.
    EXPECT_TRUE(image_0.same_render_pass(render_pass_layout({{swapchain(0x11)}, depth}, Samples1)));
    // Each of these differs from image_0 in one respect: no depth attachment, a colour image that
    // is not presentable and so ends in another layout, and four samples instead of one.
    EXPECT_FALSE(image_0.same_render_pass(render_pass_layout({{swapchain(0x10)}, std::nullopt}, Samples1)));
    EXPECT_FALSE(image_0.same_render_pass(
        render_pass_layout({{attachment(0x10, VK_FORMAT_B8G8R8A8_SRGB, false)}, depth}, Samples1)));
    EXPECT_FALSE(image_0.same_render_pass(render_pass_layout({{swapchain(0x10)}, depth}, Samples4)));
}

// The rectangles must cover every pixel a viewport can touch. Edges are rounded outwards, widened
// by one pixel and then cut to the target.
TEST(DrawRenderPassTest, ADepthClearedWhereTestedIsClearedInTheViewportsThatTestIt) {
    const VkExtent2D extent{320, 200};
    const auto config = [](Viewport viewport, bool depth_test) {
        return Configuration::builder().viewport(viewport).depth_test(depth_test).build();
    };
    const auto fraction = [](float x, float y, float width, float height) {
        return Viewport::rect(
            Rect<Unit>::builder().x(Unit(x)).y(Unit(y)).width(Unit(width)).height(Unit(height)).build());
    };
    const auto rect = [](std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
        return VkRect2D{VkOffset2D{x, y}, VkExtent2D{width, height}};
    };
    struct Case {
        const char* name;
        std::vector<Configuration> configs;
        std::vector<VkRect2D> rects;
    };
    // In the corner case 0.875 * 320 = 280 and 0.875 * 200 = 175. One pixel more gives 279 and
    // 174, while the far edges stay at 320 and 200, so the size is 41 by 26. The hidden view must
    // be dropped before the widening, which would otherwise leave one pixel at the origin.
    const Case cases[] = {
        {"the whole target", {config(Viewport::whole(), true)}, {rect(0, 0, 320, 200)}},
        // 120 to 200 across, 25 to 75 down (fractions exact in binary): a pixel more on every side.
        {"a viewport on whole pixels", {config(fraction(0.375f, 0.125f, 0.25f, 0.25f), true)}, {rect(119, 24, 82, 52)}},
        // 101.25 to 151.25 across, 29.6875 to 70.3125 down: widened to 101 to 152
        // and 29 to 71, then a pixel more.
        {"a viewport on parts of pixels",
         {config(fraction(0.31640625f, 0.1484375f, 0.15625f, 0.203125f), true)},
         {rect(100, 28, 53, 44)}},
        {"at the corner, within the target",
         {config(fraction(0.875f, 0.875f, 0.125f, 0.125f), true)},
         {rect(279, 174, 41, 26)}},
        {"the same viewport twice, once",
         {config(fraction(0.375f, 0.125f, 0.25f, 0.25f), true), config(fraction(0.375f, 0.125f, 0.25f, 0.25f), true)},
         {rect(119, 24, 82, 52)}},
        {"not where depth is not tested",
         {config(Viewport::whole(), false), config(fraction(0.375f, 0.125f, 0.25f, 0.25f), true)},
         {rect(119, 24, 82, 52)}},
        {"not a hidden view", {config(fraction(0.0f, 0.0f, 0.0f, 0.0f), true)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<VkClearRect> rects = depth_clear_rects(c.configs, extent);
        ASSERT_EQ(rects.size(), c.rects.size());
        for (std::size_t i = 0; i < rects.size(); ++i) {
            EXPECT_EQ(rects[i].rect.offset.x, c.rects[i].offset.x);
            EXPECT_EQ(rects[i].rect.offset.y, c.rects[i].offset.y);
            EXPECT_EQ(rects[i].rect.extent.width, c.rects[i].extent.width);
            EXPECT_EQ(rects[i].rect.extent.height, c.rects[i].extent.height);
            EXPECT_EQ(rects[i].baseArrayLayer, 0u);
            EXPECT_EQ(rects[i].layerCount, 1u);
        }
    }
}

// Counts are gathered per image and multiplied by the number of images. Two commands with bindings
// need 2 sets, 2 uniform buffers and 1 storage buffer, so three images need 6, 6 and 3.
TEST(DrawDescriptorPoolTest, OnePoolHoldsTheSetsOfEveryImage) {
    DescriptorCounts counts;
    const std::array<BindingType, 1> uniform{BindingType::UniformBuffer};
    const std::array<BindingType, 2> uniform_and_storage{BindingType::UniformBuffer, BindingType::StorageBuffer};
    counts.add_command(uniform);
    counts.add_command(uniform_and_storage);
    // A command without bindings needs no descriptor set, so n_sets stays at 2.
    counts.add_command({});
    EXPECT_EQ(counts.n_sets, 2u);

    const lla::DescriptorPoolCreateInfo info = descriptor_pool_create_info(counts, 3);
    EXPECT_EQ(info.max_sets, 6u);
    ASSERT_EQ(info.pool_sizes.size(), 2u);
    EXPECT_EQ(info.pool_sizes[0].type, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
    EXPECT_EQ(info.pool_sizes[0].descriptorCount, 6u);
    EXPECT_EQ(info.pool_sizes[1].type, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
    EXPECT_EQ(info.pool_sizes[1].descriptorCount, 3u);
    // Without the flag for freeing single sets, sets go back to the pool only when the whole pool
    // is reset.
    EXPECT_EQ(info.flags, 0u);
}

TEST(DrawDescriptorPoolTest, APoolIsKeptWhileItHoldsWhatIsNeeded) {
    const DescriptorCounts last{2, {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2}, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}}};
    struct Case {
        const char* name;
        DescriptorCounts needed;
        bool holds;
    };
    // The pool holds 2 sets, 2 uniform buffers and 1 storage buffer, and each count is compared by
    // itself. Three sets fail although their 2 uniform buffers would fit, and a type missing from
    // the pool counts as zero.
    const Case cases[] = {
        {"the same", last, true},
        {"nothing", {}, true},
        {"fewer", {1, {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}}}, true},
        {"one set more", {3, {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2}}}, false},
        {"one descriptor more", {2, {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 3}}}, false},
        {"a type it has none of", {1, {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}}}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(descriptor_pool_holds(last, c.needed), c.holds) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Errors

using error_cases::case_names;
using error_cases::expect_flattens;

TEST(DrawErrorTest, CasesInOrder) {
    // Both error types share this run of 14 names directly after NoInitialImageData, so it is
    // written once and joined in.
    const std::vector<std::string> loading = {
        "OutOfHostMemory", "OutOfDeviceMemory", "InitializationFailed", "ExtensionNotPresent", "FeatureNotPresent",
        "TooManyObjects", "DeviceLost", "NoSuitablePhysicalDevice", "NoTransferQueueFamily", "CapSupportCheck",
        "EntryLoading", "InstanceLoading", "LayerNotPresent", "IncompatibleDriver"};
    EXPECT_EQ(case_names<ResolveDrawCommandError>(),
              error_cases::joined(
                  {"NoInitialImageData"}, loading,
                  {"InvalidOpaqueCaptureAddress", "InvalidExternalHandle", "NoSuitableMemoryType", "SurfaceLostKhr",
                   "NativeWindowInUseKhr", "NoSuitableSurfaceFormatFound", "NoSuitablePresentModeFound",
                   "NoSuitableQueueFamilyFound", "InvalidShaderNv", "MemoryMapFailed", "DisplayCreation",
                   "SurfaceCreation", "WindowCreation", "NoInitialBufferContent", "Other"}));
    // Holds every case of ResolveDrawCommandError in a different order, plus Fragmentation,
    // FragmentedPool and OutOfPoolMemory. A case added to the smaller type has to be added here
    // too, or it could no longer flatten into this one.
    EXPECT_EQ(case_names<CreateDrawCommandBufferError>(),
              error_cases::joined(
                  {"NoInitialImageData"}, loading,
                  {"SurfaceLostKhr", "NativeWindowInUseKhr", "NoSuitableSurfaceFormatFound",
                   "NoSuitablePresentModeFound", "NoSuitableQueueFamilyFound", "InvalidExternalHandle",
                   "NoSuitableMemoryType", "InvalidOpaqueCaptureAddress", "InvalidShaderNv", "Fragmentation",
                   "FragmentedPool", "OutOfPoolMemory", "MemoryMapFailed", "DisplayCreation", "SurfaceCreation",
                   "WindowCreation", "NoInitialBufferContent", "Other"}));
}

// Checks the chain a failure climbs: first into ResolveDrawCommandError, from there into
// CreateDrawCommandBufferError, and at last into PresentError.
TEST(DrawErrorTest, WhatTheBuildMeetsFlattensIntoIt) {
    expect_flattens<CreateImageViewError, ResolveDrawCommandError>();
    expect_flattens<ResolveBindingDescriptorError, ResolveDrawCommandError>();
    expect_flattens<CreateBufferError, ResolveDrawCommandError>();
    expect_flattens<CreateShaderModuleError, ResolveDrawCommandError>();

    expect_flattens<CreatePresenterError, CreateDrawCommandBufferError>();
    expect_flattens<ResolveDrawCommandError, CreateDrawCommandBufferError>();
    expect_flattens<CreateRasterPipelineError, CreateDrawCommandBufferError>();
    expect_flattens<lla::CreateCommandPoolError, CreateDrawCommandBufferError>();
    expect_flattens<lla::ResetCommandPoolError, CreateDrawCommandBufferError>();
    expect_flattens<lla::AllocateCommandBufferError, CreateDrawCommandBufferError>();
    expect_flattens<lla::BeginCommandBufferError, CreateDrawCommandBufferError>();
    expect_flattens<lla::EndCommandBufferError, CreateDrawCommandBufferError>();
    expect_flattens<lla::CreateRenderPassError, CreateDrawCommandBufferError>();
    expect_flattens<lla::CreateFramebufferError, CreateDrawCommandBufferError>();
    expect_flattens<lla::CreateDescriptorSetLayoutError, CreateDrawCommandBufferError>();
    expect_flattens<lla::CreateDescriptorPoolError, CreateDrawCommandBufferError>();
    expect_flattens<lla::ResetDescriptorPoolError, CreateDrawCommandBufferError>();
    expect_flattens<lla::AllocateDescriptorSetError, CreateDrawCommandBufferError>();

    // What `present` needs of a source it draws from.
    expect_flattens<CreateDrawCommandBufferError, PresentError>();
    static_assert(DrawsPerImage<DrawCommandBuffer>);
    // A draw never presents.
    static_assert(!std::is_constructible_v<CreateDrawCommandBufferError, lla::AcquireNextImageError>);
}

}  // namespace
}  // namespace hla
