#include "artifact/cache.hpp"
#include "assets/shaders.hpp"
#include "engine/hla/gpu/gpu.hpp"
#include "engine/hla/shader/module.hpp"
#include "engine/hla/shader/sampler.hpp"
#include "tests/support/gpu.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hla {
namespace {

// Answers every device with the same verdict.
class Verdict final : public Cap {
public:
    explicit Verdict(SupportCheck answer) : answer_(std::move(answer)) {}
    SupportCheck is_supported_by(const lla::PhysicalDevice&) const override { return answer_; }
    std::vector<std::string> device_ext_names() const override { return {}; }

private:
    SupportCheck answer_;
};

// A loader that counts its calls and hands out a built-in program's words.
struct CountingLoader {
    std::vector<std::uint32_t> (*load)();
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    std::vector<std::uint32_t> operator()() const {
        ++*calls;
        return load();
    }
};

// A GPU built through the cache, with the validation layer's messages recorded on
// its instance: any message fails the test.
class GpuShader : public ::testing::Test {
protected:
    void SetUp() override {
        gpu_ = Gpu::create(std::make_shared<const CapSet>(CapSet::of(StandardValidation{}, Graphics{})),
                           default_device_selector);
        const Gpu::Artifact& built = cache_.get_ref(*gpu_);
        ASSERT_TRUE(built.has_value()) << debug_string(built.error());
        auto recorder = test_support::ValidationRecorder::install((*built)->instance);
        ASSERT_TRUE(recorder.has_value()) << recorder.error();
        recorder_ = std::move(*recorder);
    }

    void TearDown() override { expect_no_validation_messages(); }

    void expect_no_validation_messages() {
        if (recorder_) {
            for (const std::string& message : recorder_->take()) {
                ADD_FAILURE() << "Validation: " << message;
            }
        }
    }

    const GpuArtifact& built_gpu() { return **cache_.get_ref(*gpu_); }

    artifact::ArtifactCache cache_;
    std::optional<artifact::ArtifactPromise<Gpu>> gpu_;
    std::unique_ptr<test_support::ValidationRecorder> recorder_;
};

TEST_F(GpuShader, EveryBuiltInProgramBecomesAModuleOnTheGpusDevice) {
    for (const assets::shaders::Program& program : assets::shaders::programs()) {
        SCOPED_TRACE(std::string(program.description));
        const ShaderModuleBuild* built = nullptr;
        if (program.stage == assets::shaders::Stage::Vertex) {
            built = &cache_.get_ref(ShaderModule<VertexType>::create(*gpu_, program.load));
        } else {
            built = &cache_.get_ref(ShaderModule<FragmentType>::create(*gpu_, program.load));
        }
        ASSERT_TRUE(built->has_value()) << debug_string(built->error());
        const lla::ShaderModule& module = *(**built)->lla_module;
        EXPECT_NE(module.vulkan_shader_module(), VK_NULL_HANDLE);
        EXPECT_EQ(module.device(), built_gpu().device);
    }
}

TEST_F(GpuShader, AModuleIsBuiltOnceAndAgainOnTheNewDeviceAfterTheGpuChanged) {
    const CountingLoader loader{assets::shaders::track_frag};
    const auto module = ShaderModule<FragmentType>::create(*gpu_, loader);
    const ShaderModuleBuild first = cache_.get_cloned(module);
    ASSERT_TRUE(first.has_value()) << debug_string(first.error());
    EXPECT_EQ(*cache_.get_cloned(module), *first);
    EXPECT_EQ(*loader.calls, 1);

    // The module resolved the GPU, so a new GPU discards it; the next build loads
    // the words again onto the new device.
    expect_no_validation_messages();
    recorder_.reset();
    cache_.invalidate(*gpu_);
    const Gpu::Artifact& new_gpu = cache_.get_ref(*gpu_);
    ASSERT_TRUE(new_gpu.has_value());
    auto recorder = test_support::ValidationRecorder::install((*new_gpu)->instance);
    ASSERT_TRUE(recorder.has_value()) << recorder.error();
    recorder_ = std::move(*recorder);
    const ShaderModuleBuild second = cache_.get_cloned(module);
    ASSERT_TRUE(second.has_value()) << debug_string(second.error());
    EXPECT_EQ(*loader.calls, 2);
    EXPECT_EQ((*second)->lla_module->device(), (*new_gpu)->device);
    EXPECT_NE((*second)->lla_module->device(), (*first)->lla_module->device());
}

// Resolves one shader set's stages in its build, as a draw command buffer does.
struct StageProbe {
    using Artifact = std::expected<std::vector<ResolvedShaderStage>, CreateShaderModuleError>;
    using DynState = artifact::NoDynState;
    ShaderStages stages;
    std::shared_ptr<int> builds = std::make_shared<int>(0);
    Artifact build(artifact::ArtifactResolver<StageProbe>& resolver) const {
        ++*builds;
        return stages.resolve_stages(resolver);
    }
};

struct NoVertex {};
struct NoBindings {};
struct NoTarget {};
using ProbeSet = ShaderSet<NoVertex, NoBindings, NoTarget>;

std::vector<VkShaderStageFlagBits> flags_of(const std::vector<ResolvedShaderStage>& stages) {
    std::vector<VkShaderStageFlagBits> flags;
    for (const ResolvedShaderStage& stage : stages) {
        flags.push_back(stage.stage);
    }
    return flags;
}

TEST_F(GpuShader, ASetResolvesItsStagesInPipelineOrder) {
    const auto vert = ShaderModule<VertexType>::create(*gpu_, assets::shaders::vehicle_vert);
    const auto frag = ShaderModule<FragmentType>::create(*gpu_, assets::shaders::vehicle_frag);
    const auto pair = artifact::ArtifactPromise<StageProbe>::create(StageProbe{ProbeSet::create(vert, frag)});
    const auto& two = cache_.get_ref(pair);
    ASSERT_TRUE(two.has_value()) << debug_string(two.error());
    EXPECT_EQ(flags_of(*two), (std::vector{VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT}));
    EXPECT_EQ((*two)[0].module, (*cache_.get_ref(vert))->lla_module);

    // No pipeline is made here, so any valid program stands in for the other
    // stages: only the order of resolution is looked at.
    const auto geometry = ShaderModule<GeometryType>::create(*gpu_, assets::shaders::track_vert);
    const auto control = ShaderModule<TessControlType>::create(*gpu_, assets::shaders::track_vert);
    const auto evaluation = ShaderModule<TessEvalType>::create(*gpu_, assets::shaders::track_vert);
    const auto five = artifact::ArtifactPromise<StageProbe>::create(StageProbe{
        ProbeSet::create(vert, frag).with_tessellation_shaders(control, evaluation).with_geometry_shader(geometry)});
    const auto& all = cache_.get_ref(five);
    ASSERT_TRUE(all.has_value()) << debug_string(all.error());
    EXPECT_EQ(flags_of(*all), (std::vector{VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT,
                                           VK_SHADER_STAGE_GEOMETRY_BIT, VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT,
                                           VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT}));

    // Each module is a dependency of the build that resolved it.
    EXPECT_EQ(*five.builder().builds, 1);
    cache_.invalidate(evaluation);
    (void)cache_.get_ref(five);
    EXPECT_EQ(*five.builder().builds, 2);
    (void)cache_.get_ref(pair);
    EXPECT_EQ(*pair.builder().builds, 1);
    cache_.invalidate(frag);
    (void)cache_.get_ref(pair);
    EXPECT_EQ(*pair.builder().builds, 2);
}

TEST(GpuShaderFailure, AModuleOnAGpuThatFailedCarriesTheGpusErrorAndLoadsNothing) {
    artifact::ArtifactCache cache;
    const auto gpu = Gpu::create(std::make_shared<const CapSet>(CapSet::of(Verdict(false))), default_device_selector);
    const CountingLoader loader{assets::shaders::vehicle_vert};
    const auto vert = ShaderModule<VertexType>::create(gpu, loader);
    const auto frag = ShaderModule<FragmentType>::create(gpu, assets::shaders::vehicle_frag);
    const ShaderModuleBuild& built = cache.get_ref(vert);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(debug_string(built.error()), "NoSuitablePhysicalDevice(NoSuitablePhysicalDevice)");
    EXPECT_EQ(*loader.calls, 0);

    // A set passes the first failure on.
    const auto probe = artifact::ArtifactPromise<StageProbe>::create(StageProbe{ProbeSet::create(vert, frag)});
    const auto& stages = cache.get_ref(probe);
    ASSERT_FALSE(stages.has_value());
    EXPECT_TRUE(stages.error().holds<NoSuitablePhysicalDevice>());
}

TEST_F(GpuShader, EverySamplerSettingMakesAValidSampler) {
    std::vector<SamplerConfig> configs;
    const BorderAddressMode modes[] = {BorderAddressMode::clamp_to_border(BorderOpacity::Transparent),
                                       BorderAddressMode::clamp_to_border(BorderOpacity::Opaque),
                                       BorderAddressMode::repeat(), BorderAddressMode::mirrored_repeat(),
                                       BorderAddressMode::clamp_to_edge()};
    for (const BorderAddressMode mode : modes) {
        for (const Filter filter : {Filter::Linear, Filter::Nearest}) {
            for (const MipmapMode mipmap : {MipmapMode::Linear, MipmapMode::Nearest}) {
                configs.push_back(SamplerConfig::builder()
                                      .mag_filter(filter)
                                      .min_filter(filter == Filter::Linear ? Filter::Nearest : Filter::Linear)
                                      .mipmap_mode(mipmap)
                                      .border_address_mode(mode)
                                      .coordinate_mode(CoordinateMode::Normalized)
                                      .build());
            }
        }
    }
    // Unnormalized coordinates as Vulkan allows them: equal filters, nearest
    // mipmaps, clamped addressing.
    for (const BorderAddressMode mode : {modes[0], modes[1], modes[4]}) {
        configs.push_back(SamplerConfig::builder()
                              .mag_filter(Filter::Nearest)
                              .min_filter(Filter::Nearest)
                              .mipmap_mode(MipmapMode::Nearest)
                              .border_address_mode(mode)
                              .coordinate_mode(CoordinateMode::Unnormalized)
                              .build());
    }
    for (const SamplerConfig& config : configs) {
        SCOPED_TRACE(debug_string(config));
        const auto sampler = Sampler::create(cache_, *gpu_, config);
        const Sampler::Artifact& built = cache_.get_ref(sampler);
        ASSERT_TRUE(built.has_value()) << debug_string(built.error());
        EXPECT_EQ((*built)->lla_sampler->device(), built_gpu().device);
        EXPECT_EQ(cache_.get_dyn_state(sampler)->config, config);
        expect_no_validation_messages();
    }
}

}  // namespace
}  // namespace hla
