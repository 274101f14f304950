/*
 * Checks the wrappers for buffers, device memory, mappings, images, views and samplers against a
 * device, mostly for lifetime and range rules. A typical test creates a resource, allocates memory
 * from its reported requirements and binds it, after which the resource shares ownership of that
 * memory. Mappings are scoped objects: while one lives the memory counts as mapped, and it must go
 * before the next map call, which is why many tests use inner blocks. Misuse is expected to end
 * the process with code 101 and a given message. The swapchain tests use a window fixture, because
 * their images belong to the swapchain.
 */
#include "engine/lla/buffer.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/image.hpp"
#include "engine/lla/memory.hpp"
#include "engine/lla/surface.hpp"
#include "tests/lla/display_gpu.hpp"
#include "tests/support/gpu.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace lla {
namespace {

// Shared builders for the tests below. The creating helpers report a failure as a non-fatal
// expectation and then return null, so the test that called them is marked as failed even though
// it goes on.
class GpuResource : public test_support::GpuTest {
protected:
    std::shared_ptr<Buffer> make_buffer(VkDeviceSize size, VkBufferUsageFlags usage) {
        auto buffer = Buffer::create(device(), BufferCreateInfo::builder().size(size).usage(usage).build());
        // The streamed message is evaluated only when the expectation fails, so error() is not
        // read on a result that holds a value.
        EXPECT_TRUE(buffer.has_value()) << debug_string(buffer.error());
        return buffer ? *buffer : nullptr;
    }

    // Takes the size and the allowed memory types from the requirements. Tests that never map the
    // memory pass 0 for the properties, since they do not care which kind they get.
    std::shared_ptr<DeviceMemory> allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags properties) {
        const auto type = gpu().find_memory_type(requirements.memoryTypeBits, properties);
        EXPECT_TRUE(type.has_value());
        // When no type was found, value_or(0) merely avoids reading an empty optional; the
        // expectation above has already failed the test.
        auto memory = DeviceMemory::create(
            device(),
            MemoryAllocateInfo::builder().allocation_size(requirements.size).memory_type_index(type.value_or(0)).build());
        EXPECT_TRUE(memory.has_value()) << debug_string(memory.error());
        if (memory && type) {
            EXPECT_EQ((*memory)->memory_type_index(), *type);
        }
        return memory ? *memory : nullptr;
    }

    // A buffer of `size` bytes bound to host-visible, coherent memory of its own.
    std::shared_ptr<Buffer> make_host_buffer(VkDeviceSize size) {
        auto buffer = make_buffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
        // The allocation has the size the requirements give, which may be more than `size`. Tests
        // that need the real length ask memory()->size().
        auto memory = allocate(buffer->get_memory_requirements(),
                               VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        EXPECT_TRUE(buffer->bind_memory(memory, 0).has_value());
        // The local memory handle ends here, and the binding inside the buffer keeps the
        // allocation alive.
        return buffer;
    }

    ImageCreateInfo image_info(Extent extent, VkImageUsageFlags usage = VK_IMAGE_USAGE_SAMPLED_BIT) {
        return ImageCreateInfo::builder().format(VK_FORMAT_R8G8B8A8_UNORM).extent(extent).usage(usage).build();
    }

    // One mip level from level 0 and one layer from layer 0.
    static VkImageSubresourceRange colour_range() { return {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}; }
};

TEST_F(GpuResource, WritesAndReadsBackBufferMemory) {
    auto buffer = make_host_buffer(256);
    const auto& memory = buffer->memory();
    ASSERT_NE(memory, nullptr);
    {
        // The block ends the first mapping before the second begins. 64 words of 4 bytes fill the
        // 256 bytes exactly.
        auto words = map<std::uint32_t>(memory, 0, 64);
        ASSERT_TRUE(words.has_value()) << debug_string(words.error());
        // The values run from 1 to 190, differ from each other and are never zero, so a missing or
        // shifted word shows up.
        for (std::uint32_t i = 0; i < 64; ++i) {
            (*words)[i] = i * 3 + 1;
        }
        EXPECT_TRUE(memory->is_mapped());
    }
    // The mapping is gone, so the memory can be mapped again.
    EXPECT_FALSE(memory->is_mapped());
    auto words = map<std::uint32_t>(memory, 0, 64);
    ASSERT_TRUE(words.has_value());
    for (std::uint32_t i = 0; i < 64; ++i) {
        ASSERT_EQ((*words)[i], i * 3 + 1) << i;
    }
}

// Twenty bytes is neither one byte nor a power of two, so an offset counted in bytes instead of
// elements, or rounded to some alignment, would land somewhere else.
struct Twenty {
    std::array<std::uint8_t, 20> bytes;
};

TEST_F(GpuResource, MapsOffsetAndCountInElements) {
    auto buffer = make_host_buffer(160);
    const auto& memory = buffer->memory();
    {
        // New device memory has no defined contents, so all 160 bytes are zeroed first; otherwise
        // the check outside the written range would mean nothing.
        auto bytes = map<std::uint8_t>(memory, 0, 160);
        ASSERT_TRUE(bytes.has_value());
        std::memset(bytes->data().data(), 0, 160);
    }
    {
        // Offset 2 and count 4 are in elements: 2 * 20 gives byte 40, 4 * 20 gives 80 bytes, so
        // the mapping covers bytes 40 to 119.
        auto elements = map<Twenty>(memory, 2, 4);
        ASSERT_TRUE(elements.has_value());
        EXPECT_EQ(elements->byte_offset(), 40u);
        EXPECT_EQ(elements->byte_size(), 80u);
        const std::string shown = debug_string(*elements);
        // Searching backwards from position 0 can match only at the very start, so this tests a
        // prefix. The address after 0x differs between runs and is left out; the end of the text
        // is checked separately.
        EXPECT_EQ(shown.rfind("MappedDeviceMemory { memory: " + debug_handle(memory->vulkan_device_memory()) + ", data: 0x",
                              0),
                  0u)
            << shown;
        EXPECT_NE(shown.find(", offset: 40, size: 80 }"), std::string::npos) << shown;
        ASSERT_EQ(elements->size(), 4u);
        for (Twenty& element : elements->data()) {
            element.bytes.fill(0xab);
        }
    }
    auto bytes = map<std::uint8_t>(memory, 0, 160);
    ASSERT_TRUE(bytes.has_value());
    for (std::size_t i = 0; i < 160; ++i) {
        // Both edges count: byte 39 and byte 120 must still be zero, which rules out a mapping
        // that is one element or even one byte off.
        const bool inside = i >= 40 && i <= 119;
        ASSERT_EQ((*bytes)[i], inside ? 0xab : 0) << "byte " << i;
    }
}

TEST_F(GpuResource, BoundMemoryLivesAsLongAsTheBuffer) {
    auto buffer = make_buffer(64, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    EXPECT_EQ(buffer->memory(), nullptr);
    auto memory = allocate(buffer->get_memory_requirements(), 0);
    std::weak_ptr<DeviceMemory> watch = memory;
    // The handle is moved in, so from here the buffer is the one owner and the weak pointer tells
    // whether it really holds on.
    ASSERT_TRUE(buffer->bind_memory(std::move(memory), 0).has_value());
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(buffer->memory(), watch.lock());
    // A debug form names its parents by handle, not by their own whole forms.
    EXPECT_NE(debug_string(*buffer).find("memory: Some(" + debug_handle(watch.lock()->vulkan_device_memory()) + ")"),
              std::string::npos)
        << debug_string(*buffer);
    buffer.reset();
    EXPECT_TRUE(watch.expired());
}

TEST_F(GpuResource, BindingABufferTwiceStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto buffer = make_host_buffer(64);
    auto second = allocate(buffer->get_memory_requirements(), 0);
    EXPECT_EXIT((void)buffer->bind_memory(second, 0), testing::ExitedWithCode(101), "already has memory bound");
}

TEST_F(GpuResource, MappingTwiceOrNothingStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto buffer = make_host_buffer(64);
    EXPECT_EXIT((void)map<std::uint8_t>(buffer->memory(), 0, 0), testing::ExitedWithCode(101), "empty or outside");
    // Ten elements of 4 bytes put the start at byte 40, and eight more end at byte 72, past the 64
    // bytes the buffer was made with.
    EXPECT_EXIT((void)map<std::uint32_t>(buffer->memory(), 10, 8), testing::ExitedWithCode(101), "empty or outside");
    // Has to stay alive until the next check: the third failure is about mapping while this one
    // exists.
    auto mapped = map<std::uint8_t>(buffer->memory(), 0, 64);
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EXIT((void)map<std::uint8_t>(buffer->memory(), 0, 1), testing::ExitedWithCode(101), "already mapped");
}

TEST_F(GpuResource, FlushesMappingsOfWholeAtoms) {
    // Vulkan wants flushed ranges to start on a multiple of this size and to end on one too, or
    // else at the end of the allocation.
    const VkDeviceSize atom = physical_device().get_properties().limits.nonCoherentAtomSize;
    auto buffer = make_host_buffer(4 * atom);
    const auto& memory = buffer->memory();
    // Read from the allocation, which may be longer than the four atoms requested. The last row
    // relies on it to reach the true end.
    const VkDeviceSize size = memory->size();
    // Offsets and counts are in bytes, because the mapping is of single bytes. With an atom of 64
    // the second row covers bytes 0 to 127 and the third 64 to 127.
    struct Row {
        const char* what;
        VkDeviceSize offset;
        VkDeviceSize count;
    };
    // Ranges the layer accepts: each flush is checked by it.
    const Row rows[] = {
        {"the whole allocation", 0, size},
        {"whole atoms from the start", 0, 2 * atom},
        {"whole atoms in the middle", atom, atom},
        {"from an atom to the end", atom, size - atom},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto bytes = map<std::uint8_t>(memory, row.offset, row.count);
        ASSERT_TRUE(bytes.has_value()) << debug_string(bytes.error());
        std::memset(bytes->data().data(), 0x5a, bytes->size());
        // The memory is coherent, so the data would arrive without a flush; the call is here to
        // put its range to the test.
        const auto flushed = bytes->flush();
        EXPECT_TRUE(flushed.has_value()) << debug_string(flushed.error());
    }
}

TEST_F(GpuResource, FlushingPartOfAnAtomStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const VkDeviceSize atom = physical_device().get_properties().limits.nonCoherentAtomSize;
    // With an atom of one byte no range could be partial and the stops below could not happen.
    ASSERT_GT(atom, 1u) << "every range is whole atoms of one byte";
    auto buffer = make_host_buffer(4 * atom);
    const auto& memory = buffer->memory();
    {
        // Starts well but ends one byte into the second atom, and the allocation of at least four
        // atoms goes on behind it, so the exception for its end does not apply.
        auto short_end = map<std::uint8_t>(memory, 0, atom + 1);
        ASSERT_TRUE(short_end.has_value());
        EXPECT_EXIT((void)short_end->flush(), testing::ExitedWithCode(101), "not made of whole atoms");
    }
    // Here the end is right, since 1 + (size - 1) is the end of the allocation, and only the start
    // is at fault.
    auto odd_start = map<std::uint8_t>(memory, 1, memory->size() - 1);
    ASSERT_TRUE(odd_start.has_value());
    EXPECT_EXIT((void)odd_start->flush(), testing::ExitedWithCode(101), "not made of whole atoms");
}

TEST_F(GpuResource, SkipDestroyBufferSurvivesItsWrapper) {
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = 64;
    info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VkBuffer raw = VK_NULL_HANDLE;
    // Created through the plain Vulkan call, so no wrapper owns the handle yet.
    ASSERT_EQ(device()->commands().vkCreateBuffer(device()->vulkan_device(), &info, nullptr, &raw), VK_SUCCESS);
    // The last argument asks the wrapper to leave the handle alone, and the wrapper goes within
    // this same statement. The one made next passes false and so destroys the buffer at the end of
    // the test.
    Buffer::from_raw_parts(raw, device(), true).reset();
    // Still a live buffer: the layer would report using or destroying a dead one.
    auto owner = Buffer::from_raw_parts(raw, device(), false);
    EXPECT_GT(owner->get_memory_requirements().size, 0u);
}

TEST_F(GpuResource, ImagesTakeTheirTypeFromTheExtentAndViewsTheirDefaults) {
    struct Row {
        Extent extent;
        VkImageViewType view_type;
    };
    // The number of dimensions decides the type: one gives 1D, two give 2D, three give 3D. Neither
    // the image nor the view is told a type, and the view takes its format from the image as well.
    for (const Row& row : {Row{Extent(16), VK_IMAGE_VIEW_TYPE_1D}, Row{Extent(16, 8), VK_IMAGE_VIEW_TYPE_2D},
                           Row{Extent(4, 4, 4), VK_IMAGE_VIEW_TYPE_3D}}) {
        auto image = Image::create(device(), image_info(row.extent));
        ASSERT_TRUE(image.has_value()) << debug_string(image.error());
        EXPECT_EQ((*image)->extent(), row.extent);
        auto memory = allocate((*image)->get_memory_requirements(), 0);
        ASSERT_TRUE((*image)->bind_memory(memory, 0).has_value());
        auto view = ImageView::create(ImageViewCreateInfo::builder().image(*image).subresource_range(colour_range()).build());
        ASSERT_TRUE(view.has_value()) << debug_string(view.error());
        EXPECT_EQ((*view)->view_type(), row.view_type) << debug_string(row.extent);
        EXPECT_EQ((*view)->format(), VK_FORMAT_R8G8B8A8_UNORM);
        EXPECT_EQ((*view)->image(), *image);
    }
}

TEST_F(GpuResource, ViewTakesAGivenFormatAndType) {
    // A view in a format other than the image's own requires the mutable-format flag. The two
    // layers are there for the array view, whose range {.., 0, 2} covers both.
    auto image = Image::create(device(), ImageCreateInfo::builder()
                                             .flags(VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT)
                                             .format(VK_FORMAT_R8G8B8A8_UNORM)
                                             .extent({8, 8})
                                             .array_layers(2)
                                             .usage(VK_IMAGE_USAGE_SAMPLED_BIT)
                                             .build());
    ASSERT_TRUE(image.has_value());
    ASSERT_TRUE((*image)->bind_memory(allocate((*image)->get_memory_requirements(), 0), 0).has_value());
    auto view = ImageView::create(ImageViewCreateInfo::builder()
                                      .image(*image)
                                      .view_type(VK_IMAGE_VIEW_TYPE_2D_ARRAY)
                                      .format(VK_FORMAT_R8G8B8A8_SRGB)
                                      .subresource_range({VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 2})
                                      .build());
    ASSERT_TRUE(view.has_value()) << debug_string(view.error());
    EXPECT_EQ((*view)->view_type(), VK_IMAGE_VIEW_TYPE_2D_ARRAY);
    EXPECT_EQ((*view)->format(), VK_FORMAT_R8G8B8A8_SRGB);
}

// Swapchain images need a window and its swapchain.
class GpuDisplayResource : public DisplayGpuTest {};

TEST_F(GpuDisplayResource, SwapchainImageIsNotDestroyedWithItsWrapper) {
    auto swapchain = make_swapchain();
    ASSERT_NE(swapchain, nullptr);
    VkImage raw = VK_NULL_HANDLE;
    {
        // The wrappers live only in this block; nothing but the raw handle is carried out of it.
        auto images = Swapchain::get_images(swapchain);
        ASSERT_TRUE(images.has_value()) << debug_string(images.error());
        raw = images->items().front()->vulkan_image();
    }
    // Had a wrapper destroyed its image, the layer would have reported the
    // destruction of a swapchain image.
    auto again = Swapchain::get_images(swapchain);
    ASSERT_TRUE(again.has_value());
    // A new wrapper around the same handle, since the swapchain reports the same images again.
    const std::shared_ptr<Image> image = again->items().front();
    EXPECT_EQ(image->vulkan_image(), raw);
    // Still a live image: a view of it is valid, with the swapchain's format.
    auto view = ImageView::create(ImageViewCreateInfo::builder()
                                      .image(image)
                                      .subresource_range({VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1})
                                      .build());
    ASSERT_TRUE(view.has_value()) << debug_string(view.error());
    EXPECT_EQ((*view)->view_type(), VK_IMAGE_VIEW_TYPE_2D);
    EXPECT_EQ((*view)->format(), swapchain->image_format());
    EXPECT_NE(debug_string(*image).find("swapchain: Some(" + debug_handle(swapchain->vulkan_swapchain()) + ")"),
              std::string::npos)
        << debug_string(*image);
}

TEST_F(GpuDisplayResource, BindingMemoryToASwapchainImageStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto swapchain = make_swapchain();
    ASSERT_NE(swapchain, nullptr);
    auto images = Swapchain::get_images(swapchain);
    ASSERT_TRUE(images.has_value());
    // Any live allocation will do, because the bind is expected to stop whatever the size or type.
    auto memory = DeviceMemory::create(device(), MemoryAllocateInfo::builder().allocation_size(4096).memory_type_index(0).build());
    ASSERT_TRUE(memory.has_value());
    EXPECT_EXIT((void)images->items().front()->bind_memory(*memory, 0), testing::ExitedWithCode(101),
                "swapchain image has no memory of its own");
}

TEST_F(GpuResource, BufferViewKeepsItsBuffer) {
    const VkFormatProperties format = physical_device().get_format_properties(VK_FORMAT_R32_SFLOAT);
    // A format can be used for a uniform texel buffer view only where the device reports this
    // feature for it.
    ASSERT_NE(format.bufferFeatures & VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT, 0u);
    auto buffer = make_buffer(256, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT);
    ASSERT_TRUE(buffer->bind_memory(allocate(buffer->get_memory_requirements(), 0), 0).has_value());
    std::weak_ptr<Buffer> watch = buffer;
    // The buffer is moved into the create info, so once the builder's temporaries are gone the
    // view is its one owner.
    auto view = BufferView::create(
        BufferViewCreateInfo::builder().buffer(std::move(buffer)).format(VK_FORMAT_R32_SFLOAT).offset(0).range(64).build());
    ASSERT_TRUE(view.has_value()) << debug_string(view.error());
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ((*view)->buffer(), watch.lock());
    // The arrow reaches through the expected to the shared pointer inside, so this drops the
    // view's last handle, and the buffer must go with it.
    view->reset();
    EXPECT_TRUE(watch.expired());
}

TEST_F(GpuResource, CreatesSamplers) {
    // Asking for anisotropic filtering is valid only when the feature was enabled on the device;
    // without it the value is left empty and the sampler is made all the same.
    const bool anisotropy = device()->enabled_features().samplerAnisotropy == VK_TRUE;
    const auto info = SamplerCreateInfo::builder()
                          .flags(0)
                          .mag_filter(VK_FILTER_LINEAR)
                          .min_filter(VK_FILTER_LINEAR)
                          .mipmap_mode(VK_SAMPLER_MIPMAP_MODE_LINEAR)
                          .address_mode_u(VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE)
                          .address_mode_v(VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE)
                          .address_mode_w(VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE)
                          .mip_lod_bias(0.0f)
                          .max_anisotropy(anisotropy ? std::optional<float>(4.0f) : std::nullopt)
                          .compare_op(std::nullopt)
                          .min_lod(0.0f)
                          .max_lod(1.0f)
                          .border_color(VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK)
                          .unnormalized_coordinates(false)
                          .build();
    auto sampler = Sampler::create(device(), info);
    ASSERT_TRUE(sampler.has_value()) << debug_string(sampler.error());
    EXPECT_NE((*sampler)->vulkan_sampler(), VK_NULL_HANDLE);
    EXPECT_EQ((*sampler)->device(), device());
}

}  // namespace
}  // namespace lla
