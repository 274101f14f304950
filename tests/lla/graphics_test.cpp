/*
 * Tests framebuffers, graphics pipelines and shader modules on a real device, using the scene and
 * drawing helpers of the base fixture. The lifetime tests take weak references, clear the scene
 * and check that the object under test alone keeps its parts alive until it is released. One test
 * draws a triangle and reads a pixel back, because only the image shows whether the sample mask
 * reached the pipeline. The others compare debug strings, with handles taken from the live objects
 * since they differ from run to run.
 */
#include "engine/lla/graphics.hpp"
#include "engine/lla/pipeline.hpp"
#include "engine/lla/shader.hpp"
#include "tests/lla/drawing.hpp"

#include <gtest/gtest.h>

namespace lla_test {
namespace {

class GpuGraphics : public DrawingTest {};

// The debug string is compared while the scene still exists, because its handles are read through
// the scene's pointers.
TEST_F(GpuGraphics, FramebufferHasOneLayerByDefaultAndKeepsItsRenderPassAndViews) {
    Scene scene = make_scene();
    // Built without `layers`.
    auto framebuffer = make_framebuffer(scene.render_pass, scene.view);
    EXPECT_EQ(framebuffer->layers(), 1u);
    EXPECT_EQ(framebuffer->extent().width, width);
    EXPECT_EQ(framebuffer->extent().height, height);
    EXPECT_EQ(framebuffer->attachments(), std::vector{scene.view});
    EXPECT_EQ(debug_string(*framebuffer),
              "Framebuffer { vulkan_framebuffer: " + lla::debug_handle(framebuffer->vulkan_framebuffer()) +
                  ", render_pass: " + lla::debug_handle(scene.render_pass->vulkan_render_pass()) + ", attachments: [" +
                  lla::debug_handle(scene.view->vulkan_image_view()) + "], extent: (32, 32), layers: 1 }");

    // Weak pointers watch the objects without owning them, so they do not disturb the lifetimes
    // being tested.
    const std::weak_ptr<lla::RenderPass> render_pass = scene.render_pass;
    const std::weak_ptr<lla::ImageView> view = scene.view;
    // Drops the references held by the scene. From here only the framebuffer can keep the render
    // pass and the view alive.
    scene = Scene{};
    EXPECT_FALSE(render_pass.expired());
    EXPECT_FALSE(view.expired());
    // Both must expire now. If one survived, something other than the framebuffer would still be
    // holding it.
    framebuffer.reset();
    EXPECT_TRUE(render_pass.expired());
    EXPECT_TRUE(view.expired());
}

TEST_F(GpuGraphics, PipelineKeepsItsRenderPassAndLayout) {
    Scene scene = make_scene();
    // A second owner of the pipeline, so that it outlives the clearing of the scene below.
    auto pipeline = scene.pipeline;
    EXPECT_EQ(pipeline->render_pass(), scene.render_pass);
    EXPECT_EQ(pipeline->layout(), scene.pipeline_layout);
    const std::weak_ptr<lla::RenderPass> render_pass = scene.render_pass;
    const std::weak_ptr<lla::PipelineLayout> layout = scene.pipeline_layout;
    const std::weak_ptr<lla::DescriptorSetLayout> set_layout = scene.set_layout;
    scene = Scene{};
    EXPECT_FALSE(render_pass.expired());
    EXPECT_FALSE(layout.expired());
    // Through the pipeline layout.
    EXPECT_FALSE(set_layout.expired());
    // Each `lock` gives a temporary owner that ends with this statement, so none is left to keep
    // the layout alive after the reset below.
    EXPECT_EQ(debug_string(*layout.lock()),
              "PipelineLayout { vulkan_pipeline_layout: " + lla::debug_handle(layout.lock()->vulkan_pipeline_layout()) +
                  ", device: " + lla::debug_handle(device()->vulkan_device()) + ", set_layouts: [" +
                  lla::debug_handle(set_layout.lock()->vulkan_descriptor_set_layout()) + "] }");
    pipeline.reset();
    EXPECT_TRUE(render_pass.expired());
    EXPECT_TRUE(layout.expired());
    EXPECT_TRUE(set_layout.expired());
}

// The create info is made in another function and copied on the way, so a mask
// that the Vulkan structure only pointed at would be gone by creation time.
TEST_F(GpuGraphics, SampleMaskTravelsWithTheCreateInfo) {
    struct Row {
        const char* name;
        std::vector<VkSampleMask> sample_mask;
        VkClearColorValue expected;
    };
    // An empty mask must behave like all bits set, not like zero. With a mask of 0 no sample is
    // covered, so the triangle leaves no trace and the pixel stays black.
    const std::vector<Row> rows = {
        {"no mask", {}, triangle_colour},
        {"every sample", {~0u}, triangle_colour},
        {"no sample", {0u}, black},
    };
    Scene scene = make_scene();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const lla::GraphicsPipelineCreateInfo info = triangle_pipeline_info(scene, {.sample_mask = row.sample_mask});
        // Checks the mask in the copied structure first, so that a failure here can be told from
        // one in creating or drawing with the pipeline.
        EXPECT_EQ(info.multisample_state.sample_mask, row.sample_mask);
        // Goes into the scene before the recording, since the drawing helpers below are handed the
        // scene as a whole.
        scene.pipeline = kartovo::unwrap(lla::Pipeline::new_graphics(device(), info));
        // Reads from the inside out: begin the buffer, start the cleared render pass, bind, draw
        // three vertices as one instance, end the pass, read back, end the buffer. The read-back
        // is recorded after the pass has ended.
        auto command_buffer = end_or_fail(read_back(
            bind_triangle(begin_clear(begin_or_fail(make_command_buffer(scene.command_pool)), scene), scene)
                .draw(3, 1, 0, 0)
                .end_render_pass(),
            scene));
        // The pixel may only be read once the device has finished, so the wait has to come before
        // the comparison.
        submit_and_wait(command_buffer);
        EXPECT_EQ(pixel(scene, inside), stored(row.expected)) << debug_string(pixel(scene, inside));
    }
}

TEST_F(GpuGraphics, CreateInfoDebugFormShowsEveryFieldInOrder) {
    Scene scene = make_scene();
    lla::GraphicsPipelineCreateInfo info = triangle_pipeline_info(scene, {.sample_mask = {5}});
    // Set so that the optional field prints as "Some(...)". Only the compare operation is given,
    // so the depth test is still expected to print as false.
    info.depth_stencil_state = lla::PipelineDepthStencilState{.depth_compare_op = VK_COMPARE_OP_LESS};
    const std::string shown = debug_string(info);
    // Fragments instead of one full string, which skips parts such as the module handle. Enums and
    // flags print as numbers: a triangle list is 3, and a write mask of 15 is the four colour bits
    // 1, 2, 4 and 8 together.
    const std::vector<std::string> in_order = {
        "GraphicsPipelineCreateInfo { flags: 0",
        "stages: [PipelineShaderStageCreateInfo { flags: 0, stage: 1, module: 0x",
        // A stage built without a name runs "main".
        "name: \"main\" }",
        "vertex_input_state: PipelineVertexInputState { vertex_binding_descriptions: "
        "[VertexInputBindingDescription { binding: 0, stride: 8, input_rate: 0 }]",
        "input_assembly_state: PipelineInputAssemblyState { topology: 3",
        "tessellation_state: None",
        "viewport_state: PipelineViewportState { viewports: [Viewport { x: 0, y: 0, width: 32, height: 32",
        "rasterization_state: PipelineRasterizationState {",
        "line_width: 1 }",
        "multisample_state: PipelineMultisampleState { rasterization_samples: 1",
        "sample_mask: [5]",
        "depth_stencil_state: Some(PipelineDepthStencilState { depth_test_enable: false",
        "depth_compare_op: 1",
        "color_blend_state: PipelineColorBlendState {",
        "color_write_mask: 15 }",
        "dynamic_state: []",
        "layout: " + lla::debug_handle(scene.pipeline_layout->vulkan_pipeline_layout()),
        "render_pass: " + lla::debug_handle(scene.render_pass->vulkan_render_pass()),
        "subpass: 0, base_pipeline: None }",
    };
    std::size_t from = 0;
    for (const std::string& part : in_order) {
        // Each search starts behind the previous match, which is what proves the order. The first
        // fragment has 37 characters, so when it is found at 0 the second is searched from 37.
        const std::size_t at = shown.find(part, from);
        // Must stop the test: adding a length to `npos` would wrap around and give the next search
        // a meaningless start.
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << part << "\nin: " << shown;
        from = at + part.size();
    }
}

TEST_F(GpuGraphics, ShaderModuleDescribesItselfByHandle) {
    Scene scene = make_scene();
    // The create info is a temporary that ends with this statement. The copied shared pointer
    // keeps the module alive beyond it.
    const std::shared_ptr<lla::ShaderModule> module = triangle_pipeline_info(scene).stages.at(0).module;
    EXPECT_EQ(debug_string(*module), "ShaderModule { vulkan_shader_module: " +
                                         lla::debug_handle(module->vulkan_shader_module()) +
                                         ", device: " + lla::debug_handle(device()->vulkan_device()) + " }");
}

}  // namespace
}  // namespace lla_test
