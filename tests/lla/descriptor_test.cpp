/*
 * Checks which objects descriptor sets and layouts keep alive, and how sets are copied and pools
 * reset. The tests take a scene or sampler from the fixture, drop their own handles in a chosen
 * order and watch through a weak_ptr whether the object survives. One test goes further and draws
 * with a copied set, then compares a pixel; another expects the process to exit on a mismatched
 * layout. The order of the drops matters, since one handle left over would hide who the real owner
 * is.
 */
#include "engine/lla/descriptor.hpp"
#include "tests/lla/drawing.hpp"

#include <gtest/gtest.h>

namespace lla_test {
namespace {

// Adds a sampler factory to the drawing fixture, for the two tests on immutable samplers.
class GpuDescriptor : public DrawingTest {
protected:
    // Sets each sampler field because the builder has no defaults for them; anisotropy and
    // comparison are passed as nullopt to say that they are not wanted. The caller gets the only
    // lasting owner, which the lifetime test below relies on.
    std::shared_ptr<lla::Sampler> make_sampler() {
        return kartovo::unwrap(lla::Sampler::create(device(), lla::SamplerCreateInfo::builder()
                                                                  .flags(0)
                                                                  .mag_filter(VK_FILTER_NEAREST)
                                                                  .min_filter(VK_FILTER_NEAREST)
                                                                  .mipmap_mode(VK_SAMPLER_MIPMAP_MODE_NEAREST)
                                                                  .address_mode_u(VK_SAMPLER_ADDRESS_MODE_REPEAT)
                                                                  .address_mode_v(VK_SAMPLER_ADDRESS_MODE_REPEAT)
                                                                  .address_mode_w(VK_SAMPLER_ADDRESS_MODE_REPEAT)
                                                                  .mip_lod_bias(0.0f)
                                                                  .max_anisotropy(std::nullopt)
                                                                  .compare_op(std::nullopt)
                                                                  .min_lod(0.0f)
                                                                  .max_lod(0.0f)
                                                                  .border_color(VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK)
                                                                  .unnormalized_coordinates(false)
                                                                  .build()));
    }
};

TEST_F(GpuDescriptor, WrittenSetKeepsItsBufferAlive) {
    Scene scene = make_scene();
    // The scene's set was written with the uniform buffer.
    auto set = scene.descriptor_set;
    // Must stop the test on failure, because the next check indexes element 0.
    ASSERT_EQ(set->resources().size(), 1u);
    EXPECT_EQ(set->resources()[0], lla::DescriptorResource(scene.colour));
    EXPECT_EQ(debug_string(*set), "DescriptorSet { vulkan_descriptor_set: " + lla::debug_handle(set->vulkan_descriptor_set()) +
                                      ", descriptor_pool: " + lla::debug_handle(scene.descriptor_pool->vulkan_descriptor_pool()) +
                                      ", descriptor_set_layout: " +
                                      lla::debug_handle(scene.set_layout->vulkan_descriptor_set_layout()) +
                                      ", resources: [Buffer(" + lla::debug_handle(scene.colour->vulkan_buffer()) + ")] }");
    // A weak_ptr does not count as an owner, and it has to be taken now because the scene's handle
    // is about to go.
    const std::weak_ptr<lla::Buffer> buffer = scene.colour;
    // Replacing the scene releases its buffer, pool and layout handles along with its own
    // reference to the set, so the local set is what remains to hold the buffer.
    scene = Scene{};
    EXPECT_FALSE(buffer.expired());
    set.reset();
    // Expiry right after the set is gone shows that nothing else held on to the buffer.
    EXPECT_TRUE(buffer.expired());
}

TEST_F(GpuDescriptor, CopiedSetDrawsWithTheSourceResourcesAndKeepsThem) {
    Scene scene = make_scene();
    auto copy = allocate_set(scene);
    // A fresh set lists no resources; they appear once it is written or copied into.
    EXPECT_TRUE(copy->resources().empty());
    lla::DescriptorSet::copy({lla::CopyDescriptorSet::builder()
                                  .src_set(scene.descriptor_set)
                                  .src_binding(0)
                                  .src_array_element(0)
                                  .dst_set(copy)
                                  .dst_binding(0)
                                  .dst_array_element(0)
                                  .descriptor_count(1)
                                  .build()});
    // The copy must carry over the list of owned resources as well as the Vulkan descriptors, or
    // the buffer could be destroyed while the new set still refers to it.
    EXPECT_EQ(copy->resources(), scene.descriptor_set->resources());

    // Draw with the copy alone: the source set and the caller's buffer handle are gone.
    scene.descriptor_set = copy;
    scene.colour.reset();
    // The nesting runs from the inside out: begin, clear, bind, draw three vertices as one
    // instance, end the render pass, then read back. The read-back comes after end_render_pass
    // because transfers are invalid inside a render pass.
    auto command_buffer = end_or_fail(read_back(
        bind_triangle(begin_clear(begin_or_fail(make_command_buffer(scene.command_pool)), scene), scene)
            .draw(3, 1, 0, 0)
            .end_render_pass(),
        scene));
    // The GPU has to finish before the pixel is read below.
    submit_and_wait(command_buffer);
    EXPECT_EQ(pixel(scene, inside), stored(triangle_colour)) << debug_string(pixel(scene, inside));
}

TEST_F(GpuDescriptor, LayoutKeepsItsImmutableSamplers) {
    auto sampler = make_sampler();
    // Taken before the sampler is moved away, as the local handle is empty afterwards.
    const std::weak_ptr<lla::Sampler> watch = sampler;
    // The binding and the create info are temporaries that die at the end of this statement, so
    // from then on only the layout can own the sampler.
    auto layout = kartovo::unwrap(lla::DescriptorSetLayout::create(
        device(), lla::DescriptorSetLayoutCreateInfo::builder()
                      .bindings({lla::DescriptorSetLayoutBinding::builder()
                                     .binding(0)
                                     .descriptor_type(VK_DESCRIPTOR_TYPE_SAMPLER)
                                     .descriptor_count(1)
                                     .stage_flags(VK_SHADER_STAGE_FRAGMENT_BIT)
                                     .immutable_samplers({std::move(sampler)})
                                     .build()})
                      .build()));
    EXPECT_FALSE(watch.expired());
    // lock() makes a temporary owner that is gone when the statement ends, so it does not disturb
    // the expiry check below.
    EXPECT_EQ(layout->immutable_samplers(), std::vector{watch.lock()});
    layout.reset();
    EXPECT_TRUE(watch.expired());
}

TEST_F(GpuDescriptor, ImmutableSamplersMustMatchTheDescriptorCount) {
    // The threadsafe style starts the test binary afresh for the child process instead of only
    // forking, which matters when a graphics driver may already have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Asks for two descriptors but supplies one sampler. The builder accepts this, as it checks
    // which fields are set and not whether they agree; the mismatch is caught when the layout is
    // created.
    const auto binding = lla::DescriptorSetLayoutBinding::builder()
                             .binding(3)
                             .descriptor_type(VK_DESCRIPTOR_TYPE_SAMPLER)
                             .descriptor_count(2)
                             .stage_flags(VK_SHADER_STAGE_FRAGMENT_BIT)
                             .immutable_samplers({make_sampler()})
                             .build();
    // The child must exit with code 101 from within create, so its result is never used and is
    // cast to void. The pattern is matched against stderr and repeats the numbers above: binding
    // 3, two descriptors, one sampler.
    EXPECT_EXIT((void)lla::DescriptorSetLayout::create(
                    device(), lla::DescriptorSetLayoutCreateInfo::builder().bindings({binding}).build()),
                testing::ExitedWithCode(101), "Binding 3 has 2 descriptors but 1 immutable samplers");
}

TEST_F(GpuDescriptor, PoolResetMakesRoomForNewSets) {
    Scene scene = make_scene();
    // The scene's pool holds four sets and has one already.
    std::vector<std::shared_ptr<lla::DescriptorSet>> sets;
    // One set from the scene plus these three makes four, which fills the pool.
    for (int i = 0; i < 3; ++i) {
        sets.push_back(allocate_set(scene));
    }
    // Resetting a pool frees all its sets in Vulkan, so every handle to them, the scene's
    // included, is dropped first and none is left pointing to a freed set.
    sets.clear();
    scene.descriptor_set.reset();
    const auto reset = scene.descriptor_pool->reset(0);
    ASSERT_TRUE(reset.has_value()) << debug_string(reset.error());
    // Taking four more from a full pool would be reported by the layer.
    for (int i = 0; i < 4; ++i) {
        // Needs the full capacity of four again, so a reset that left even one set in place would
        // show up here.
        sets.push_back(allocate_set(scene));
    }
}

}  // namespace
}  // namespace lla_test
