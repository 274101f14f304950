/*
 * Records command buffers, runs most of them, and checks both the pixels they leave and the record
 * of shared handles a finished command buffer carries. The recording steps form a chain: each one
 * consumes the recorder it is given and returns the next, from begin through the render pass and
 * the read-back to end. The finished command buffer is submitted and its record compared with the
 * scene's own handles. Weak pointers show when a record takes hold of an object and when it lets
 * go. The death tests at the end pin the messages for command buffers and recorders used against
 * the single-owner rule.
 */
#include "engine/lla/recording.hpp"
#include "tests/lla/drawing.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace lla_test {
namespace {

using lla::BaseRecorder;
using lla::RenderPassRecorder;

class GpuRecording : public DrawingTest {};

TEST_F(GpuRecording, DrawsATriangleAndRecordsWhatItUsed) {
    Scene scene = make_scene();
    auto recorder = begin_or_fail(make_command_buffer(scene.command_pool));
    // The nesting runs from the inside out: the render pass opens with a clear, the triangle's
    // state is bound, three vertices are drawn, and the pass ends before the read-back, whose copy
    // Vulkan does not allow inside a render pass.
    auto command_buffer =
        end_or_fail(read_back(bind_triangle(begin_clear(std::move(recorder), scene), scene).draw(3, 1, 0, 0).end_render_pass(), scene));
    submit_and_wait(command_buffer);

    // Both probes are needed: the inner one shows that the draw reached the image, the outer one
    // that it did not cover everything and that the cleared background is still there.
    EXPECT_EQ(pixel(scene, inside), stored(triangle_colour)) << debug_string(pixel(scene, inside));
    EXPECT_EQ(pixel(scene, outside), stored(black)) << debug_string(pixel(scene, outside));

    // The record is optional, so this has to be an ASSERT: the next line dereferences it, and the
    // reference then stays valid because command_buffer lives to the end of the test.
    ASSERT_TRUE(command_buffer->record().has_value());
    const lla::BaseRecord& record = *command_buffer->record();
    EXPECT_EQ(record.inherited_framebuffer, nullptr);
    ASSERT_EQ(record.render_pass_records.size(), 1u);
    EXPECT_EQ(record.render_pass_records[0].framebuffer, scene.framebuffer);
    // The vertex buffer stands alone here. The uniform buffer is not listed, since the record
    // reaches it through the descriptor set checked below.
    EXPECT_EQ(record.render_pass_records[0].buffers, std::vector{scene.vertices});
    EXPECT_EQ(record.pipelines, std::vector{scene.pipeline});
    EXPECT_EQ(record.descriptor_sets, std::vector{scene.descriptor_set});
    // The copy's destination, then the barrier's buffer.
    EXPECT_EQ(record.buffers, (std::vector{scene.pixels, scene.pixels}));
    EXPECT_EQ(record.images, std::vector{scene.image});
    EXPECT_TRUE(record.command_buffers.empty());
    // The record names what it keeps by handle.
    const std::string shown = debug_string(*command_buffer);
    EXPECT_NE(shown.find("render_pass_records: [RenderPassRecord { framebuffer: " +
                         lla::debug_handle(scene.framebuffer->vulkan_framebuffer())),
              std::string::npos)
        << shown;
}

TEST_F(GpuRecording, FinishedCommandBufferKeepsWhatItUsesUntilItGoes) {
    Scene scene = make_scene();
    auto command_buffer = end_or_fail(read_back(
        bind_triangle(begin_clear(begin_or_fail(make_command_buffer(scene.command_pool)), scene), scene)
            .draw(3, 1, 0, 0)
            .end_render_pass(),
        scene));
    // A weak_ptr<void> can watch a shared object of any type, so buffers, the image, the pipeline,
    // the set and the framebuffer fit in one table without being kept alive by it.
    struct Watched {
        const char* name;
        std::weak_ptr<void> object;
    };
    const std::vector<Watched> watched = {
        {"vertex buffer", scene.vertices}, {"read-back buffer", scene.pixels}, {"image", scene.image},
        {"pipeline", scene.pipeline},      {"descriptor set", scene.descriptor_set},
        {"framebuffer", scene.framebuffer}, {"uniform buffer (through the set)", scene.colour},
    };
    // Assigning an empty scene drops all of the caller's handles at once. From here on the record
    // inside command_buffer has to be what keeps the watched objects alive.
    scene = Scene{};
    for (const Watched& object : watched) {
        EXPECT_FALSE(object.object.expired()) << object.name << " went with the caller's handle";
    }
    // This command buffer was never submitted, so it can go without waiting for the GPU.
    command_buffer.reset();
    for (const Watched& object : watched) {
        EXPECT_TRUE(object.object.expired()) << object.name << " outlived the command buffer";
    }
}

TEST_F(GpuRecording, DefaultRenderAreaCoversTheFramebufferAndPassesAreRecordedInOrder) {
    Scene scene = make_scene();
    // A second framebuffer over the same image whose render pass keeps what lies
    // outside its render area.
    auto keeping_pass = make_render_pass(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    auto second = make_framebuffer(keeping_pass, scene.view);
    VkClearValue clear_green{};
    clear_green.color = green;
    // The clear of a render pass touches only its render area. Green therefore replaces red for x
    // below width / 2, while the right half shows what the first pass left there, which proves
    // that the first pass covered the whole framebuffer and ran before the second.
    const VkRect2D left_half{{0, 0}, {width / 2, height}};

    auto command_buffer = end_or_fail(read_back(
        begin_clear(begin_or_fail(make_command_buffer(scene.command_pool)), scene, red)
            .end_render_pass()
            .begin_render_pass(lla::RenderPassBeginInfo::builder()
                                   .framebuffer(second)
                                   .render_area(left_half)
                                   .clear_values({clear_green})
                                   .build())
            .end_render_pass(),
        scene));
    submit_and_wait(command_buffer);

    // The pixels come back row by row, so the pixel at x, y sits at y * width + x. The ASSERT in
    // the loop stops at the first wrong pixel instead of reporting thousands.
    const std::vector<Rgba> image = pixels(scene);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const Rgba expected = x < width / 2 ? stored(green) : stored(red);
            ASSERT_EQ(image[y * width + x], expected) << "pixel " << x << ", " << y;
        }
    }
    const auto& passes = command_buffer->record()->render_pass_records;
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0].framebuffer, scene.framebuffer);
    EXPECT_EQ(passes[1].framebuffer, second);
}

// Each render-pass command with what the render pass record must keep and the
// colour the probed pixel must get.
struct RenderPassCase {
    const char* name;
    // Takes the recorder over and hands it back, so a case can bind further state, such as an
    // index buffer, before its draw and the loop can still end the pass.
    std::function<RenderPassRecorder(RenderPassRecorder&&)> record;
    // Listed in the order in which the commands name them, because the comparison below is between
    // whole vectors. Empty when the command needs nothing beyond the vertex buffer.
    std::vector<std::shared_ptr<lla::Buffer>> kept_after_vertices;
    VkClearColorValue expected;
};

TEST_F(GpuRecording, RenderPassCommandsKeepOnlyTheBuffersTheyRead) {
    Scene scene = make_scene();
    // Indices 0, 1, 2 name the same three vertices as the plain draw, so the indexed cases must
    // give the same triangle.
    auto indices = make_filled_buffer(std::vector<std::uint16_t>{0, 1, 2}, VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
    // The fields are vertex count, instance count, first vertex and first instance: the same
    // numbers as draw(3, 1, 0, 0), read from a buffer instead.
    auto indirect = make_filled_buffer(std::vector<VkDrawIndirectCommand>{{3, 1, 0, 0}},
                                       VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
    // The indexed form has one more field, the vertex offset, between the first index and the
    // first instance.
    auto indexed_indirect = make_filled_buffer(std::vector<VkDrawIndexedIndirectCommand>{{3, 1, 0, 0, 0}},
                                               VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
    VkClearAttachment clear{};
    clear.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    clear.colorAttachment = 0;
    clear.clearValue.color = green;
    const VkClearRect whole{{{0, 0}, {width, height}}, 0, 1};

    // The lambdas capture the buffers and the clear by reference, so the cases may run only while
    // these locals live.
    const std::vector<RenderPassCase> cases = {
        {"draw", [](RenderPassRecorder&& r) { return std::move(r).draw(3, 1, 0, 0); }, {}, triangle_colour},
        {"draw_indexed",
         [&](RenderPassRecorder&& r) {
             return std::move(r).bind_index_buffer(indices, 0, VK_INDEX_TYPE_UINT16).draw_indexed(3, 1, 0, 0, 0);
         },
         {indices},
         triangle_colour},
        {"draw_indirect",
         [&](RenderPassRecorder&& r) {
             return std::move(r).draw_indirect(indirect, 0, 1, sizeof(VkDrawIndirectCommand));
         },
         {indirect},
         triangle_colour},
        {"draw_indexed_indirect",
         [&](RenderPassRecorder&& r) {
             // The index buffer is bound before the indirect buffer is read, which gives the
             // expected order {indices, indexed_indirect}.
             return std::move(r)
                 .bind_index_buffer(indices, 0, VK_INDEX_TYPE_UINT16)
                 .draw_indexed_indirect(indexed_indirect, 0, 1, sizeof(VkDrawIndexedIndirectCommand));
         },
         {indices, indexed_indirect},
         triangle_colour},
        {"clear_attachments",
         [&](RenderPassRecorder&& r) { return std::move(r).clear_attachments({clear}, {whole}); },
         {},
         green},
    };
    for (const RenderPassCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new command buffer but shares the scene. The clear at the start of the
        // pass wipes the previous case's triangle, so a command that draws nothing cannot pass on
        // old pixels.
        auto command_buffer = end_or_fail(read_back(
            c.record(bind_triangle(begin_clear(begin_or_fail(make_command_buffer(scene.command_pool)), scene), scene))
                .end_render_pass(),
            scene));
        submit_and_wait(command_buffer);
        EXPECT_EQ(pixel(scene, inside), stored(c.expected)) << debug_string(pixel(scene, inside));

        std::vector<std::shared_ptr<lla::Buffer>> kept = {scene.vertices};
        kept.insert(kept.end(), c.kept_after_vertices.begin(), c.kept_after_vertices.end());
        const lla::BaseRecord& record = *command_buffer->record();
        ASSERT_EQ(record.render_pass_records.size(), 1u);
        EXPECT_EQ(record.render_pass_records[0].buffers, kept);
        // Outside the render pass only the read-back keeps anything.
        EXPECT_EQ(record.buffers, (std::vector{scene.pixels, scene.pixels}));
        EXPECT_EQ(record.pipelines, std::vector{scene.pipeline});
    }
}

// Re-recording on both kinds of pool: one whose command buffers reset on begin,
// and one that must be reset as a whole first.
struct PoolCase {
    const char* name;
    VkCommandPoolCreateFlags flags;
    bool reset_pool_before_begin;
};

TEST_F(GpuRecording, ReRecordingReleasesThePreviousRecordOnlyAtTheEnd) {
    const std::vector<PoolCase> cases = {
        {"reset flag", VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT, false},
        {"pool reset", 0, true},
    };
    for (const PoolCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A pool for each case, so that the reset count checked at the end starts afresh.
        auto pool = make_command_pool(c.flags);
        auto first_source = make_buffer(64, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 0);
        auto second_source = make_buffer(64, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 0);
        auto target = make_buffer(64, VK_BUFFER_USAGE_TRANSFER_DST_BIT, 0);
        // Taken before the moves below, since first_source and second_source are empty afterwards.
        const std::weak_ptr<lla::Buffer> first_watch = first_source;
        const std::weak_ptr<lla::Buffer> second_watch = second_source;

        // The source is moved in, which leaves the record as its one owner, while target stays
        // shared with the test. The region {0, 0, 64} gives source offset, destination offset and
        // size.
        auto command_buffer = end_or_fail(
            begin_or_fail(make_command_buffer(pool)).copy_buffer(std::move(first_source), target, {{0, 0, 64}}));
        submit_and_wait(command_buffer);

        // Resetting a pool is allowed only when none of its command buffers is pending, which the
        // wait just above ensures.
        if (c.reset_pool_before_begin) {
            const auto reset = pool->reset(0);
            ASSERT_TRUE(reset.has_value()) << debug_string(reset.error());
        }
        auto recorder = begin_or_fail(std::move(command_buffer))
                            .copy_buffer(std::move(second_source), target, {{0, 0, 64}});
        EXPECT_FALSE(first_watch.expired()) << "the old record went before the new one was complete";
        // Ending the new recording is the moment of exchange: the old record's handles are
        // released here, not at begin.
        command_buffer = end_or_fail(std::move(recorder));
        EXPECT_TRUE(first_watch.expired()) << "the old record outlived the new one";
        EXPECT_FALSE(second_watch.expired());
        submit_and_wait(command_buffer);
        EXPECT_EQ(pool->reset_count(), c.reset_pool_before_begin ? 1u : 0u);
    }
}

TEST_F(GpuRecording, RecorderHoldsTheOnlyHandleAndADroppedOneFreesTheCommandBuffer) {
    auto pool = make_command_pool();
    auto command_buffer = make_command_buffer(pool);
    const std::weak_ptr<lla::CommandBuffer> watch = command_buffer;
    {
        auto recorder = begin_or_fail(std::move(command_buffer));
        // Taken over whatever happens: a begin that fails has nothing to give back.
        EXPECT_EQ(command_buffer, nullptr);
        EXPECT_FALSE(watch.expired());
        // The handle from lock() is a temporary that goes at the end of this statement, so the
        // recorder is the one owner again when the block closes.
        EXPECT_EQ(lla::base_recorder(recorder).vulkan_command_buffer(), watch.lock()->vulkan_command_buffer());
    }
    // A recording that never ended frees its command buffer with it.
    EXPECT_TRUE(watch.expired());
}

TEST_F(GpuRecording, OwnershipMisuseStops) {
    // The threadsafe style starts the test program anew for each death test instead of only
    // forking it, which matters when a driver may have threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto pool = make_command_pool();
    auto shared = make_command_buffer(pool);
    const auto also_held = shared;
    // The move happens in the child process alone. There the argument and also_held make up the
    // two holders that the message counts.
    EXPECT_EXIT((void)lla::begin(std::move(shared), lla::CommandBufferBeginInfo::builder().build()),
                testing::ExitedWithCode(101), "recorded only through its one handle, but 2 hold it");

    auto recorded = end_or_fail(begin_or_fail(make_command_buffer(pool)));
    // The pool has no reset flag and was not reset.
    EXPECT_EXIT((void)lla::begin(std::move(recorded), lla::CommandBufferBeginInfo::builder().build()),
                testing::ExitedWithCode(101), "begun again before its pool was reset");

    // The weak pointer does not count as an owner, but locking it in mid-recording adds a second
    // one, which end must notice.
    EXPECT_EXIT(
        {
            auto command_buffer = make_command_buffer(pool);
            const std::weak_ptr<lla::CommandBuffer> watch = command_buffer;
            auto recorder = begin_or_fail(std::move(command_buffer));
            const auto locked = watch.lock();
            (void)lla::end(std::move(recorder));
        },
        testing::ExitedWithCode(101), "shared while it was recorded");

    // The recording now belongs to moved, so ending the emptied recorder must stop instead of
    // touching a command buffer it no longer has.
    EXPECT_EXIT(
        {
            auto recorder = begin_or_fail(make_command_buffer(pool));
            auto moved = std::move(recorder);
            (void)lla::end(std::move(recorder));
        },
        testing::ExitedWithCode(101), "used after it was moved from");
}

}  // namespace
}  // namespace lla_test
