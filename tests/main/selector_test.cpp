// The game's choice of GPU: its list and turns over hand-made devices, and the
// real device as the GPU build hands it over.
#include "src/main/selector.hpp"

#include "artifact/cache.hpp"
#include "engine/hla/gpu/gpu.hpp"
#include "src/rendering/caps.hpp"
#include "window/system.hpp"
#include "window/window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ios>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kartovo {
namespace {

VkPhysicalDeviceProperties device(std::string_view name, VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU,
                                  std::uint32_t api = VK_API_VERSION_1_0, std::uint32_t vendor = 0x10de,
                                  std::uint32_t id = 0x2484) {
    // Zeroing everything gives a name shorter than the field its terminating zero, as the copy
    // below brings none of its own.
    VkPhysicalDeviceProperties properties{};
    properties.apiVersion = api;
    properties.vendorID = vendor;
    properties.deviceID = id;
    properties.deviceType = type;
    // Copies by length, so a zero inside the name is kept, and a name as long as the field leaves
    // no zero at all.
    std::memcpy(properties.deviceName, name.data(), std::min(name.size(), sizeof properties.deviceName));
    return properties;
}

struct Selection {
    std::optional<std::size_t> chosen;
    std::string out;
    std::string err;
};

// Gives every call fresh streams, so the texts hold one selection alone, while the turn belongs to
// the caller and carries on from call to call.
Selection select(const std::vector<VkPhysicalDeviceProperties>& candidates, std::atomic<std::uint64_t>& turn) {
    std::ostringstream out, err;
    const std::optional<std::size_t> chosen = select_gpu(candidates, turn, out, err);
    return {chosen, out.str(), err.str()};
}

// The API version is expected as the packed decimal number: 1.3.224 is 1 * 4194304 + 3 * 4096 +
// 224 = 4206816. The IDs are lower-case hexadecimal without a prefix or padding, so a zero shows
// as "0".
TEST(SelectorTest, ListsEveryCandidateThenNamesTheOneItTakes) {
    std::atomic<std::uint64_t> turn{0};
    const Selection selection = select(
        {device("GeForce RTX 3060 Ti", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, VK_MAKE_API_VERSION(0, 1, 3, 224), 0x10de,
                0x2489),
         device("llvmpipe (LLVM 15.0.6, 256 bits)", VK_PHYSICAL_DEVICE_TYPE_CPU, VK_MAKE_API_VERSION(0, 1, 3, 230),
                0x10005, 0)},
        turn);
    EXPECT_EQ(selection.chosen, 0u);
    EXPECT_EQ(selection.out,
              "Available GPUs:\n"
              "  #0 [DISCRETE_GPU] \"GeForce RTX 3060 Ti\", API: 4206816, ID: 10de/2489\n"
              "  #1 [CPU] \"llvmpipe (LLVM 15.0.6, 256 bits)\", API: 4206822, ID: 10005/0\n"
              "Selecting: #0 \"GeForce RTX 3060 Ti\"\n");
    EXPECT_EQ(selection.err, "");
    // Turn 0 was used for this choice, and the counter now holds the one for the next.
    EXPECT_EQ(turn.load(), 1u);
}

TEST(SelectorTest, EachBuildTakesTheNextCandidateInTurn) {
    std::atomic<std::uint64_t> turn{0};
    const std::vector<VkPhysicalDeviceProperties> two = {device("first"), device("second")};
    std::vector<std::size_t> chosen;
    for (int build = 0; build < 5; ++build) {
        chosen.push_back(select(two, turn).chosen.value());
    }
    // Turns 0 to 4 modulo 2.
    EXPECT_EQ(chosen, (std::vector<std::size_t>{0, 1, 0, 1, 0}));
    // One device is chosen every time; the turns go on counting.
    EXPECT_EQ(select({device("only")}, turn).chosen, 0u);
    // The single device above used turn 5, so this is 6 % 2 = 0. Had that build not counted, 5 % 2
    // would pick the second device.
    EXPECT_EQ(select(two, turn).chosen, 0u) << "turn 6";
    // Turns are counted modulo the number of candidates of each build.
    std::atomic<std::uint64_t> late{7};
    const Selection third = select({device("a"), device("b"), device("c")}, late);
    // 7 % 3 = 1, the device named "b".
    EXPECT_EQ(third.chosen, 1u);
    EXPECT_NE(third.out.find("Selecting: #1 \"b\"\n"), std::string::npos) << third.out;
}

TEST(SelectorTest, NoCandidateIsAnErrorOnStandardErrorAndTakesNoTurn) {
    std::atomic<std::uint64_t> turn{3};
    const Selection selection = select({}, turn);
    EXPECT_EQ(selection.chosen, std::nullopt);
    // The heading is written even when no device follows it; the error goes to the other stream.
    EXPECT_EQ(selection.out, "Available GPUs:\n");
    EXPECT_EQ(selection.err, "Error: No Vulkan capable device available!\n");
    // The counter stays at 3, so a failed build does not shift the choice of the next one.
    EXPECT_EQ(turn.load(), 3u);
}

TEST(SelectorTest, DeviceTypesAndNamesAsDebugStrings) {
    // A value outside the listed types is shown as its number, here 1000.
    const std::vector<std::pair<VkPhysicalDeviceType, std::string>> types = {
        {VK_PHYSICAL_DEVICE_TYPE_OTHER, "OTHER"},
        {VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, "INTEGRATED_GPU"},
        {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "DISCRETE_GPU"},
        {VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, "VIRTUAL_GPU"},
        {VK_PHYSICAL_DEVICE_TYPE_CPU, "CPU"},
        {static_cast<VkPhysicalDeviceType>(1000), "1000"},
    };
    for (const auto& [type, name] : types) {
        std::atomic<std::uint64_t> turn{0};
        EXPECT_EQ(select({device("gpu", type, 0, 0xabcdef, 0xff)}, turn).out,
                  "Available GPUs:\n  #0 [" + name + "] \"gpu\", API: 0, ID: abcdef/ff\nSelecting: #0 \"gpu\"\n");
    }

    const std::vector<std::pair<std::string, std::string>> names = {
        {"Quote \"Q\" and back\\slash", R"("Quote \"Q\" and back\\slash")"},
        {"tab\there\nline", R"("tab\there\nline")"},
        {"\x01 bell \x7f", R"("\u{1} bell \u{7f}")"},
        {"Grafikkarte \xc3\xa4\xe2\x82\xac", "\"Grafikkarte \xc3\xa4\xe2\x82\xac\""},  // valid UTF-8 stays
        {"", R"("")"},
    };
    for (const auto& [name, shown] : names) {
        std::atomic<std::uint64_t> turn{0};
        const Selection selection = select({device(name, VK_PHYSICAL_DEVICE_TYPE_CPU, 1, 1, 2)}, turn);
        EXPECT_EQ(selection.out, "Available GPUs:\n  #0 [CPU] " + shown + ", API: 1, ID: 1/2\nSelecting: #0 " + shown + "\n")
            << shown;
    }
}

TEST(SelectorTest, DeviceNamesEndAtTheirZeroAndReplaceBrokenUtf8) {
    const std::string replacement = "\xef\xbf\xbd";
    // The length 12 in the first row keeps the zero and the text behind it, which a plain literal
    // would lose. In the broken rows a prefix that could still have become a character gets one
    // mark as a whole, so e2 82 gives one. In e0 80 af the second byte may not follow e0, so the
    // three bytes get a mark each. A byte that merely interrupts a sequence is kept, like the "("
    // after c3.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {std::string("before\0after", 12), "before"},
        {"lone continuation \x80!", "lone continuation " + replacement + "!"},
        {"truncated \xe2\x82 then", "truncated " + replacement + " then"},  // one mark for the maximal prefix
        {"truncated at the end \xf0\x9f\x98", "truncated at the end " + replacement},
        {"overlong \xc0\xaf", "overlong " + replacement + replacement},
        {"overlong three \xe0\x80\xaf", "overlong three " + replacement + replacement + replacement},
        {"surrogate \xed\xa0\x80", "surrogate " + replacement + replacement + replacement},
        {"beyond U+10FFFF \xf4\x90\x80\x80", "beyond U+10FFFF " + replacement + replacement + replacement + replacement},
        {"lead bytes \xfe\xff", "lead bytes " + replacement + replacement},
        {"four bytes \xf0\x9f\x98\x80 fine", "four bytes \xf0\x9f\x98\x80 fine"},
        {"lead then ASCII \xc3(", "lead then ASCII " + replacement + "("},
    };
    for (const auto& [raw, expected] : rows) {
        EXPECT_EQ(device_name(device(raw)), expected) << raw;
    }
    // A name that fills the whole field has no zero: all of it counts.
    const std::string full(VK_MAX_PHYSICAL_DEVICE_NAME_SIZE, 'x');
    // Reading must stop at the end of the field here, since there is no zero to stop at.
    EXPECT_EQ(device_name(device(full)), full);
}

// TriangleCaps with the validation layer, whose messages the instance's own
// callback writes to standard output.
class ValidatedCaps final : public hla::Caps {
public:
    explicit ValidatedCaps(TriangleCaps caps) : caps_(std::move(caps)) {}
    hla::SupportCheck are_supported_by(const lla::PhysicalDevice& device) const override {
        return caps_.are_supported_by(device);
    }
    // Names the validation layer without asking caps_ for its layers; the other methods pass the
    // question on to caps_.
    std::vector<std::string> all_instance_layer_names() const override { return {"VK_LAYER_KHRONOS_validation"}; }
    std::vector<std::string> all_instance_ext_names() const override { return caps_.all_instance_ext_names(); }
    std::vector<hla::MaybeOptional> all_device_ext_names() const override { return caps_.all_device_ext_names(); }

private:
    TriangleCaps caps_;
};

TEST(DisplayGpuSelector, ListsTheRealDeviceAtEveryBuildOfTheGpu) {
    auto system = windowing::WindowSystem::create();
    ASSERT_TRUE(system.has_value()) << debug_string(system.error());
    auto extensions = system->required_vulkan_extensions();
    ASSERT_TRUE(extensions.has_value()) << debug_string(extensions.error());
    // Starts before the GPU is built, so that messages from creating the instance are caught too.
    testing::internal::CaptureStdout();
    std::ostringstream out, err;
    {
        // The cache and the GPU artifact live in this block, so they go out of scope before the
        // captured output is checked, while the streams given to the selector outlive them.
        artifact::ArtifactCache cache;
        const auto gpu = hla::Gpu::create(
            std::make_shared<const ValidatedCaps>(
                TriangleCaps::create(hla::Present::create(*extensions, windowing::presentation_support()))),
            selector(out, err));

        // Grows with every build, because the selector keeps appending to the same `out`.
        std::string expected;
        for (int build = 0; build < 2; ++build) {
            const hla::Gpu::Artifact& built = cache.get_ref(gpu);
            ASSERT_TRUE(built.has_value()) << debug_string(built.error());
            const VkPhysicalDeviceProperties properties = (*built)->device->physical_device().get_properties();
            // A new stream for each build matters: std::hex stays set once used, and would turn
            // the API version of the second build into hexadecimal. Within one build it comes
            // after that version, which is decimal. The name is written unescaped, so the
            // comparison relies on a device name without quotes or control characters.
            std::ostringstream lines;
            lines << "Available GPUs:\n  #0 [" << device_type_name(properties.deviceType) << "] \""
                  << properties.deviceName << "\", API: " << properties.apiVersion << ", ID: " << std::hex
                  << properties.vendorID << '/' << properties.deviceID << "\nSelecting: #0 \"" << properties.deviceName
                  << "\"\n";
            expected += lines.str();
            // Both builds expect #0 and a list of one, so the test needs a machine with a single
            // candidate: turn 0 and turn 1 modulo 1 are both 0.
            EXPECT_EQ(out.str(), expected) << "build " << build;
            // As "Change GPU" does: the next frame builds it again.
            cache.invalidate(gpu);
        }
        // Ties the test to Mesa's software renderer, which reports itself as a CPU device; on a
        // hardware GPU this fails.
        EXPECT_NE(out.str().find("[CPU] \"llvmpipe"), std::string::npos) << out.str();
    }
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the validation layer reported these";
}

}  // namespace
}  // namespace kartovo
