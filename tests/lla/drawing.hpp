#pragma once

// A small scene for the tests that draw for real: a 32 × 32 colour image with a
// render pass and framebuffer over it, a pipeline that draws the vertex buffer's
// triangle in the colour of a uniform buffer read through a descriptor set, and a
// host-visible buffer the image is copied into so that pixels can be checked.
//
// The triangle covers the top-left half of the image: `inside` is in it,
// `outside` is not.

#include "engine/lla/buffer.hpp"
#include "engine/lla/command.hpp"
#include "engine/lla/descriptor.hpp"
#include "engine/lla/graphics.hpp"
#include "engine/lla/image.hpp"
#include "engine/lla/memory.hpp"
#include "engine/lla/pipeline.hpp"
#include "engine/lla/recording.hpp"
#include "engine/lla/shader.hpp"
#include "engine/lla/sync.hpp"
#include "tests/support/gpu.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace lla_test {

inline constexpr std::uint32_t width = 32;
inline constexpr std::uint32_t height = 32;

struct Rgba {
    std::uint8_t r, g, b, a;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};
std::string debug_string(const Rgba& pixel);

struct Pixel {
    std::uint32_t x, y;
};
inline constexpr Pixel inside{4, 4};
inline constexpr Pixel outside{28, 28};

// The clear colour, the triangle's (from the uniform buffer) and a third one.
inline constexpr VkClearColorValue black{{0.0f, 0.0f, 0.0f, 1.0f}};
inline constexpr VkClearColorValue red{{1.0f, 0.0f, 0.0f, 1.0f}};
inline constexpr VkClearColorValue green{{0.0f, 1.0f, 0.0f, 1.0f}};
inline constexpr VkClearColorValue triangle_colour{{1.0f, 0.6f, 0.2f, 1.0f}};
// What a colour becomes in the 8-bit image.
Rgba stored(const VkClearColorValue& colour);

struct Scene {
    std::shared_ptr<lla::Image> image;
    std::shared_ptr<lla::ImageView> view;
    // Clears the image from any layout and leaves it ready to be copied from.
    std::shared_ptr<lla::RenderPass> render_pass;
    std::shared_ptr<lla::Framebuffer> framebuffer;
    std::shared_ptr<lla::DescriptorSetLayout> set_layout;
    std::shared_ptr<lla::PipelineLayout> pipeline_layout;
    std::shared_ptr<lla::Pipeline> pipeline;
    std::shared_ptr<lla::DescriptorPool> descriptor_pool;
    std::shared_ptr<lla::Buffer> colour;
    // `colour` written at binding 0.
    std::shared_ptr<lla::DescriptorSet> descriptor_set;
    std::shared_ptr<lla::Buffer> vertices;
    // The image's pixels after `read_back`.
    std::shared_ptr<lla::Buffer> pixels;
    std::shared_ptr<lla::CommandPool> command_pool;
};

class DrawingTest : public test_support::GpuTest {
protected:
    // A buffer with memory of its own that has `properties`.
    std::shared_ptr<lla::Buffer> make_buffer(VkDeviceSize size, VkBufferUsageFlags usage,
                                             VkMemoryPropertyFlags properties);
    // A host-visible, coherent buffer holding `bytes`.
    std::shared_ptr<lla::Buffer> make_filled_buffer(const void* bytes, VkDeviceSize size, VkBufferUsageFlags usage);
    template <class T>
    std::shared_ptr<lla::Buffer> make_filled_buffer(const std::vector<T>& items, VkBufferUsageFlags usage) {
        return make_filled_buffer(items.data(), items.size() * sizeof(T), usage);
    }
    // The bytes of a host-visible, coherent buffer.
    std::vector<std::uint8_t> read_buffer(const lla::Buffer& buffer);

    // A render pass over one colour attachment of the scene's format that ends
    // ready to be copied from. With `initial_layout` other than undefined, what
    // lies outside the render area is kept.
    std::shared_ptr<lla::RenderPass> make_render_pass(VkImageLayout initial_layout = VK_IMAGE_LAYOUT_UNDEFINED);
    std::shared_ptr<lla::Framebuffer> make_framebuffer(const std::shared_ptr<lla::RenderPass>& render_pass,
                                                       const std::shared_ptr<lla::ImageView>& view);
    std::shared_ptr<lla::ShaderModule> make_shader(const std::vector<std::uint32_t>& code);
    // The triangle pipeline's create info.
    lla::GraphicsPipelineCreateInfo triangle_pipeline_info(const Scene& scene,
                                                           lla::PipelineMultisampleState multisample = {});
    std::shared_ptr<lla::DescriptorSet> allocate_set(const Scene& scene);
    std::shared_ptr<lla::CommandPool> make_command_pool(VkCommandPoolCreateFlags flags = 0);
    std::shared_ptr<lla::CommandBuffer> make_command_buffer(const std::shared_ptr<lla::CommandPool>& pool);

    Scene make_scene();

    // Submits `command_buffer` alone with a fence of its own and waits for it.
    void submit_and_wait(const std::shared_ptr<lla::CommandBuffer>& command_buffer);
    // The scene's pixels as the last read-back left them.
    std::vector<Rgba> pixels(const Scene& scene);
    Rgba pixel(const Scene& scene, Pixel at);
};

// The render pass over the whole framebuffer, cleared to `clear`.
lla::RenderPassRecorder begin_clear(lla::BaseRecorder&& recorder, const Scene& scene,
                                    const VkClearColorValue& clear = black);
// Binds the pipeline, the descriptor set and the vertex buffer of the triangle.
lla::RenderPassRecorder bind_triangle(lla::RenderPassRecorder&& recorder, const Scene& scene);
// Copies the image into `scene.pixels` and makes the copy visible to the host.
lla::BaseRecorder read_back(lla::BaseRecorder&& recorder, const Scene& scene);

// `command_buffer` recorded with the whole begin info defaulted; the test fails
// if begin or end does.
lla::BaseRecorder begin_or_fail(std::shared_ptr<lla::CommandBuffer>&& command_buffer);
std::shared_ptr<lla::CommandBuffer> end_or_fail(lla::BaseRecorder&& recorder);

}  // namespace lla_test
