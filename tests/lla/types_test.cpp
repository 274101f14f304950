/*
 * Checks the conversions between the library's value types and the Vulkan structures, result codes
 * and debug texts they stand for. Most tests are tables or single calls on plain functions, so
 * they need no device, and made-up handles serve where a structure merely carries them. Two tests
 * go further and exercise failure: one asks for a loader library that does not exist, the other
 * expects the process to exit on a malformed name. The exact debug strings are part of what is
 * checked, so changing a format means changing the expectations here.
 */
#include "engine/lla/device.hpp"
#include "engine/lla/image.hpp"
#include "engine/lla/instance.hpp"
#include "engine/lla/types.hpp"

#include <gtest/gtest.h>

#include <span>

namespace lla {
namespace {

TEST(ExtentTest, ConvertsToVulkanExtentAndImageType) {
    struct Row {
        Extent extent;
        VkExtent3D vulkan;
        VkImageType type;
        std::string debug;
    };
    // Dimensions that an extent lacks become 1, so Extent(7) gives {7, 1, 1}. The last row shows
    // that the image type follows the kind of extent and not its sizes: 1 by 1 is still 2D.
    const std::vector<Row> rows = {
        {Extent(7), {7, 1, 1}, VK_IMAGE_TYPE_1D, "Type1D { width: 7 }"},
        {Extent(64, 32), {64, 32, 1}, VK_IMAGE_TYPE_2D, "Type2D { width: 64, height: 32 }"},
        {Extent(4, 5, 6), {4, 5, 6}, VK_IMAGE_TYPE_3D, "Type3D { width: 4, height: 5, depth: 6 }"},
        {Extent::Type2D{1, 1}, {1, 1, 1}, VK_IMAGE_TYPE_2D, "Type2D { width: 1, height: 1 }"},
    };
    for (const Row& row : rows) {
        const VkExtent3D vulkan = row.extent.vulkan_extent_3d();
        EXPECT_EQ(vulkan.width, row.vulkan.width) << row.debug;
        EXPECT_EQ(vulkan.height, row.vulkan.height) << row.debug;
        EXPECT_EQ(vulkan.depth, row.vulkan.depth) << row.debug;
        EXPECT_EQ(row.extent.vulkan_image_type(), row.type) << row.debug;
        EXPECT_EQ(debug_string(row.extent), row.debug);
    }
    EXPECT_EQ(default_view_type(Extent(3)), VK_IMAGE_VIEW_TYPE_1D);
    EXPECT_EQ(default_view_type(Extent(3, 3)), VK_IMAGE_VIEW_TYPE_2D);
    EXPECT_EQ(default_view_type(Extent(3, 3, 3)), VK_IMAGE_VIEW_TYPE_3D);
}

TEST(SharingModeTest, GivesModeAndFamilies) {
    // A default-constructed mode is exclusive and lists no families, since Vulkan reads the family
    // list only for concurrent sharing.
    const SharingMode exclusive;
    EXPECT_EQ(exclusive.vulkan_sharing_mode(), VK_SHARING_MODE_EXCLUSIVE);
    EXPECT_TRUE(exclusive.queue_family_indices().empty());
    EXPECT_EQ(debug_string(exclusive), "Exclusive");
    const SharingMode concurrent = SharingMode::Concurrent{{1, 3}};
    EXPECT_EQ(concurrent.vulkan_sharing_mode(), VK_SHARING_MODE_CONCURRENT);
    EXPECT_EQ(concurrent.queue_family_indices(), (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(debug_string(concurrent), "Concurrent([1, 3])");
}

TEST(EnumerationTest, IteratesInOrderAndTellsCompleteness) {
    // The items are deliberately unsorted, so a container that reordered them would fail.
    // Completeness depends on which factory was used, not on how many items there are.
    const auto whole = Enumeration<int>::create({3, 1, 2});
    EXPECT_TRUE(whole.complete());
    EXPECT_EQ(std::vector<int>(whole.begin(), whole.end()), (std::vector<int>{3, 1, 2}));
    const auto partial = Enumeration<int>::new_incomplete({5});
    EXPECT_FALSE(partial.complete());
    EXPECT_EQ(partial.items(), std::vector<int>{5});
    EXPECT_TRUE(Enumeration<int>::create({}).empty());
}

TEST(DebugQuotedTest, EscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(debug_quoted("plain"), "\"plain\"");
    EXPECT_EQ(debug_quoted("say \"hi\"\\now\n\t\x01"), R"("say \"hi\"\\now\n\t\u{1}")");
    EXPECT_EQ(debug_quoted(""), "\"\"");
}

TEST(InstanceExtensionsTest, DebugReportIsAppendedOnceWhenLayersAreAsked) {
    struct Row {
        std::vector<std::string> extensions;
        std::vector<std::string> layers;
        std::vector<std::string> expected;
    };
    // The extension is added at the end, and only if there is at least one layer and the list does
    // not already hold it. Two layers still add it once, and a list that names it first keeps its
    // order.
    const std::vector<Row> rows = {
        {{"VK_KHR_surface"}, {}, {"VK_KHR_surface"}},
        {{}, {}, {}},
        {{"VK_KHR_surface"}, {"VK_LAYER_KHRONOS_validation"}, {"VK_KHR_surface", "VK_EXT_debug_report"}},
        {{}, {"A", "B"}, {"VK_EXT_debug_report"}},
        {{"VK_EXT_debug_report", "VK_KHR_surface"}, {"A"}, {"VK_EXT_debug_report", "VK_KHR_surface"}},
    };
    for (const Row& row : rows) {
        InstanceCreateInfo info;
        info.enabled_extension_names = row.extensions;
        info.enabled_layer_names = row.layers;
        EXPECT_EQ(instance_extension_names(info), row.expected);
    }
}

TEST(DebugCallbackTest, PrintsTheQuotedMessageAndNeverAborts) {
    // Capturing has to begin before the callback runs; GetCapturedStdout then ends it and returns
    // what was printed.
    testing::internal::CaptureStdout();
    const VkBool32 result = vulkan_debug_callback(VK_DEBUG_REPORT_ERROR_BIT_EXT, VK_DEBUG_REPORT_OBJECT_TYPE_BUFFER_EXT,
                                                  42, 7, -3, "Validation", "bad \"handle\"\nhere", nullptr);
    // Only the message is printed, not the object, location, code or layer prefix. Its inner
    // newline is escaped, so one report stays on one line, ended by the single real newline.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\"bad \\\"handle\\\"\\nhere\"\n");
    // Returning VK_TRUE would ask the layer to abort the Vulkan call that triggered the report.
    EXPECT_EQ(result, VK_FALSE);
    // 14 is 2 + 4 + 8: the warning, performance warning and error bits, without information (1)
    // and debug (16).
    EXPECT_EQ(debug_report_flags, 14u);
}

TEST(PresentOutcomeTest, MapsTheCallAndEverySwapchain) {
    EXPECT_EQ(present_outcome(VK_SUCCESS, std::vector<VkResult>{VK_SUCCESS}), PresentResult::Optimal);
    // Suboptimal still presented: a success.
    EXPECT_EQ(present_outcome(VK_SUBOPTIMAL_KHR, std::vector<VkResult>{VK_SUCCESS, VK_SUBOPTIMAL_KHR}),
              PresentResult::Suboptimal);

    // A failed call yields an error that carries both the result of the whole call and one result
    // for each swapchain.
    const auto out_of_date = present_outcome(VK_ERROR_OUT_OF_DATE_KHR, std::vector<VkResult>{VK_ERROR_OUT_OF_DATE_KHR});
    ASSERT_FALSE(out_of_date.has_value());
    EXPECT_TRUE(out_of_date.error().error.holds<OutOfDateKhr>());
    ASSERT_EQ(out_of_date.error().per_swapchain_results.size(), 1u);
    EXPECT_TRUE(out_of_date.error().per_swapchain_results[0].error().holds<OutOfDateKhr>());

    // Successes and failures are mixed to show that each swapchain keeps its own result, in the
    // order given, even though the call as a whole failed. The overall error comes from the first
    // argument.
    const auto mixed = present_outcome(VK_ERROR_SURFACE_LOST_KHR,
                                       std::vector<VkResult>{VK_SUCCESS, VK_SUBOPTIMAL_KHR, VK_ERROR_SURFACE_LOST_KHR,
                                                             VK_ERROR_VALIDATION_FAILED_EXT});
    ASSERT_FALSE(mixed.has_value());
    const auto& per = mixed.error().per_swapchain_results;
    // An assertion rather than an expectation, because the lines below index up to per[3] and
    // would read past the end of a shorter list.
    ASSERT_EQ(per.size(), 4u);
    EXPECT_EQ(per[0], PresentResult::Optimal);
    EXPECT_EQ(per[1], PresentResult::Suboptimal);
    EXPECT_TRUE(per[2].error().holds<SurfaceLostKhr>());
    // A validation failure has no error type of its own here and falls into Other, which still
    // prints the name of the code.
    EXPECT_TRUE(per[3].error().holds<Other>());
    EXPECT_EQ(debug_string(mixed.error()),
              "QueuePresentErrorMultipleResults { per_swapchain_results: [Ok(Optimal), Ok(Suboptimal), "
              "Err(SurfaceLostKhr(SurfaceLostKhr)), Err(Other(ValidationFailedExt))], "
              "error: SurfaceLostKhr(SurfaceLostKhr) }");
}

TEST(SubmitInfoTest, EmptyListsGetNullPointersAndTheirCounts) {
    // Handles are only carried, never used: any distinct values do.
    const VkSemaphore semaphores[] = {reinterpret_cast<VkSemaphore>(0x10), reinterpret_cast<VkSemaphore>(0x20)};
    const VkPipelineStageFlags stages[] = {VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT};
    const VkCommandBuffer command_buffers[] = {reinterpret_cast<VkCommandBuffer>(0x30)};
    struct Row {
        const char* label;
        std::span<const VkSemaphore> waits;
        std::span<const VkPipelineStageFlags> stages;
        std::span<const VkCommandBuffer> command_buffers;
        std::span<const VkSemaphore> signals;
    };
    // The frame row waits on 0x10 and signals 0x20, each through a span of one. The abandoned
    // frame waits on both semaphores with one stage mask for each, since Vulkan has no separate
    // count for the stage array.
    const Row rows[] = {
        {"nothing (a submission that only signals its fence)", {}, {}, {}, {}},
        {"a one-time command", {}, {}, command_buffers, {}},
        {"a frame", std::span(semaphores, 1), std::span(stages, 1), command_buffers, std::span(semaphores + 1, 1)},
        {"an abandoned frame: a wait alone", semaphores, stages, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const VkSubmitInfo info = vulkan_submit_info(row.waits, row.stages, row.command_buffers, row.signals);
        EXPECT_EQ(info.sType, VK_STRUCTURE_TYPE_SUBMIT_INFO);
        EXPECT_EQ(info.waitSemaphoreCount, row.waits.size());
        // The structure points at the caller's arrays instead of holding copies, so those arrays
        // must outlive it. An empty list has to give a null pointer.
        EXPECT_EQ(info.pWaitSemaphores, row.waits.empty() ? nullptr : row.waits.data());
        EXPECT_EQ(info.pWaitDstStageMask, row.stages.empty() ? nullptr : row.stages.data());
        EXPECT_EQ(info.commandBufferCount, row.command_buffers.size());
        EXPECT_EQ(info.pCommandBuffers, row.command_buffers.empty() ? nullptr : row.command_buffers.data());
        EXPECT_EQ(info.signalSemaphoreCount, row.signals.size());
        EXPECT_EQ(info.pSignalSemaphores, row.signals.empty() ? nullptr : row.signals.data());
    }
}

TEST(PresentInfoTest, NoWaitSemaphoresGetANullPointer) {
    const VkSemaphore semaphore = reinterpret_cast<VkSemaphore>(0x10);
    const VkSwapchainKHR swapchain = reinterpret_cast<VkSwapchainKHR>(0x40);
    const std::uint32_t image_index = 2;
    VkResult result = VK_SUCCESS;
    // Swapchains, image indices and results run in parallel and share the one swapchainCount. The
    // result span is writable because Vulkan stores a result there for each swapchain.
    const VkPresentInfoKHR waiting = vulkan_present_info(std::span(&semaphore, 1), std::span(&swapchain, 1),
                                                         std::span(&image_index, 1), std::span(&result, 1));
    EXPECT_EQ(waiting.sType, VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    EXPECT_EQ(waiting.waitSemaphoreCount, 1u);
    EXPECT_EQ(waiting.pWaitSemaphores, &semaphore);
    EXPECT_EQ(waiting.swapchainCount, 1u);
    EXPECT_EQ(waiting.pSwapchains, &swapchain);
    EXPECT_EQ(waiting.pImageIndices, &image_index);
    EXPECT_EQ(waiting.pResults, &result);

    // Leaving out the semaphores must not disturb the rest of the call, so the other three spans
    // stay the same.
    const VkPresentInfoKHR not_waiting =
        vulkan_present_info({}, std::span(&swapchain, 1), std::span(&image_index, 1), std::span(&result, 1));
    EXPECT_EQ(not_waiting.waitSemaphoreCount, 0u);
    EXPECT_EQ(not_waiting.pWaitSemaphores, nullptr);
}

TEST(SamplerInfoTest, AnisotropyAndComparisonOnlyWithAValue) {
    // The two filters differ, as do the three address modes, so a swap that reaches magFilter or
    // addressModeV is noticed. Being const, base can start both chains below without the first
    // affecting the second.
    const auto base = SamplerCreateInfo::builder()
                          .flags(0)
                          .mag_filter(VK_FILTER_LINEAR)
                          .min_filter(VK_FILTER_NEAREST)
                          .mipmap_mode(VK_SAMPLER_MIPMAP_MODE_LINEAR)
                          .address_mode_u(VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE)
                          .address_mode_v(VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT)
                          .address_mode_w(VK_SAMPLER_ADDRESS_MODE_REPEAT)
                          .mip_lod_bias(0.5f)
                          .min_lod(1.0f)
                          .max_lod(4.0f)
                          .border_color(VK_BORDER_COLOR_INT_OPAQUE_WHITE)
                          .unnormalized_coordinates(false);
    // An empty optional switches the feature off through its enable flag, and Vulkan then ignores
    // the matching value field.
    const VkSamplerCreateInfo off = vulkan_sampler_create_info(base.max_anisotropy(std::nullopt).compare_op(std::nullopt).build());
    EXPECT_EQ(off.anisotropyEnable, VK_FALSE);
    EXPECT_EQ(off.compareEnable, VK_FALSE);
    EXPECT_EQ(off.magFilter, VK_FILTER_LINEAR);
    EXPECT_EQ(off.addressModeV, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT);
    EXPECT_EQ(off.mipLodBias, 0.5f);
    EXPECT_EQ(off.maxLod, 4.0f);
    EXPECT_EQ(off.borderColor, VK_BORDER_COLOR_INT_OPAQUE_WHITE);

    // A value sets the enable flag as well as the field itself; maxAnisotropy of 8 would have no
    // effect with anisotropyEnable left false.
    const VkSamplerCreateInfo on = vulkan_sampler_create_info(base.max_anisotropy(8.0f).compare_op(VK_COMPARE_OP_LESS).build());
    EXPECT_EQ(on.anisotropyEnable, VK_TRUE);
    EXPECT_EQ(on.maxAnisotropy, 8.0f);
    EXPECT_EQ(on.compareEnable, VK_TRUE);
    EXPECT_EQ(on.compareOp, VK_COMPARE_OP_LESS);
}

TEST(EntryTest, MissingLoaderLibraryGivesTheSystemMessage) {
    const auto entry = Entry::load_from("libkartovo-no-such-loader.so.1");
    ASSERT_FALSE(entry.has_value());
    // The message must name the library, so that a user can tell which file could not be loaded.
    EXPECT_NE(entry.error().message.find("libkartovo-no-such-loader.so.1"), std::string::npos) << entry.error().message;
    // The loading error converts to the error type of instance creation, so a caller can pass both
    // kinds of failure on as one type.
    const CreateInstanceError error = entry.error();
    EXPECT_TRUE(error.holds<EntryLoading>());
}

TEST(NameTest, ANulByteInsideANameStops) {
    InstanceCreateInfo info;
    // The explicit length of 16 counts 14 letters, the NUL and the x. Without it the string would
    // end at the NUL and hold the valid name VK_KHR_surface, which is also all that Vulkan would
    // see of it as a C string.
    info.enabled_extension_names = {std::string("VK_KHR_surface\0x", 16)};
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run. Both
    // the exit code 101 and the text on standard error have to match.
    EXPECT_EXIT((void)Instance::create(info), testing::ExitedWithCode(101), "NUL byte");
}

}  // namespace
}  // namespace lla
