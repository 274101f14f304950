/*
 * Checks that shader modules, samplers and binding descriptors are built through the artifact
 * cache on a GPU that is itself a cached artifact, and that they follow it when it changes. The
 * fixture builds the GPU first, because the validation recorder needs its instance, and tests then
 * build further artifacts from the same `gpu_` promise. `StageProbe` and `BindingProbe` play the
 * part of a draw command buffer: they resolve stages or descriptors inside `build` and count their
 * builds, which makes a rebuild after an invalidated dependency visible. A test outside the
 * fixture uses a GPU that cannot be built and follows its error through modules and sets.
 */
#include "artifact/cache.hpp"
#include "base/stop.hpp"
#include "assets/shaders.hpp"
#include "engine/hla/buffer/error.hpp"
#include "engine/hla/gpu/gpu.hpp"
#include "engine/hla/shader/bindings.hpp"
#include "engine/hla/shader/module.hpp"
#include "engine/hla/shader/sampler.hpp"
#include "engine/lla/memory.hpp"
#include "tests/support/gpu.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace hla {
namespace {

// Answers every device with the same verdict.
class Verdict final : public Cap {
public:
    explicit Verdict(SupportCheck answer) : answer_(std::move(answer)) {}
    SupportCheck is_supported_by(const lla::PhysicalDevice&) const override { return answer_; }
    // Asks for no extensions, so the verdict alone decides whether a device is accepted.
    std::vector<std::string> device_ext_names() const override { return {}; }

private:
    SupportCheck answer_;
};

// A loader that counts its calls and hands out a built-in program's words.
struct CountingLoader {
    std::vector<std::uint32_t> (*load)();
    // Shared, because the loader is passed on by value: a copy must count into the same integer
    // the test reads. It also lets the const call operator change the count.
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
        // The first `get_ref` builds the GPU. Messages from that build are not recorded, since the
        // recorder can be installed only once the instance exists.
        const Gpu::Artifact& built = cache_.get_ref(*gpu_);
        ASSERT_TRUE(built.has_value()) << debug_string(built.error());
        auto recorder = test_support::ValidationRecorder::install((*built)->instance);
        ASSERT_TRUE(recorder.has_value()) << recorder.error();
        recorder_ = std::move(*recorder);
    }

    void TearDown() override { expect_no_validation_messages(); }

    // Also called in the middle of tests. Taking the messages empties the recorder, so each is
    // reported once and under the trace active at that moment. The recorder is null if `SetUp`
    // stopped early.
    void expect_no_validation_messages() {
        if (recorder_) {
            for (const std::string& message : recorder_->take()) {
                ADD_FAILURE() << "Validation: " << message;
            }
        }
    }

    // Goes through the cache on each call instead of keeping a reference, so it gives the current
    // GPU after an invalidation too. Both dereferences need a GPU that was built successfully.
    const GpuArtifact& built_gpu() { return **cache_.get_ref(*gpu_); }

    // Members are destroyed in reverse order, so the recorder goes before the cache that holds the
    // instance it is installed on.
    artifact::ArtifactCache cache_;
    std::optional<artifact::ArtifactPromise<Gpu>> gpu_;
    std::unique_ptr<test_support::ValidationRecorder> recorder_;
};

TEST_F(GpuShader, EveryBuiltInProgramBecomesAModuleOnTheGpusDevice) {
    for (const assets::shaders::Program& program : assets::shaders::programs()) {
        SCOPED_TRACE(std::string(program.description));
        // The two branches create promises of different types but yield the same artifact type, so
        // a pointer can take either. The promises are temporaries, so using it afterwards relies
        // on the cache keeping the entry.
        const ShaderModuleBuild* built = nullptr;
        if (program.stage == assets::shaders::Stage::Vertex) {
            built = &cache_.get_ref(ShaderModule<VertexType>::create(*gpu_, program.load));
        } else {
            // Any stage other than vertex is treated as a fragment shader here.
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
    // Cloned and not referenced, because it must outlive the invalidation below. Holding the old
    // module is also what makes the comparison of the two devices possible at the end.
    const ShaderModuleBuild first = cache_.get_cloned(module);
    ASSERT_TRUE(first.has_value()) << debug_string(first.error());
    // Compares pointers: the second request must return the stored module, not an equal new one.
    EXPECT_EQ(*cache_.get_cloned(module), *first);
    EXPECT_EQ(*loader.calls, 1);

    // The module resolved the GPU, so a new GPU discards it; the next build loads
    // the words again onto the new device.
    expect_no_validation_messages();
    // The recorder must leave the old instance before the cache discards it; its messages were
    // reported just above, so none are lost.
    recorder_.reset();
    cache_.invalidate(*gpu_);
    const Gpu::Artifact& new_gpu = cache_.get_ref(*gpu_);
    ASSERT_TRUE(new_gpu.has_value());
    // The rebuilt GPU has a new instance, which the old recorder knew nothing about.
    auto recorder = test_support::ValidationRecorder::install((*new_gpu)->instance);
    ASSERT_TRUE(recorder.has_value()) << recorder.error();
    recorder_ = std::move(*recorder);
    const ShaderModuleBuild second = cache_.get_cloned(module);
    ASSERT_TRUE(second.has_value()) << debug_string(second.error());
    // One load for each build: the repeated request before the invalidation added none, the
    // rebuild added the second.
    EXPECT_EQ(*loader.calls, 2);
    EXPECT_EQ((*second)->lla_module->device(), (*new_gpu)->device);
    EXPECT_NE((*second)->lla_module->device(), (*first)->lla_module->device());
}

// Resolves one shader set's stages in its build, as a draw command buffer does.
// Shader sets of either kind are their stages.
struct StageProbe {
    using Artifact = std::expected<std::vector<ResolvedShaderStage>, CreateShaderModuleError>;
    using DynState = artifact::NoDynState;
    ShaderStages stages;
    // Shared for the same reason as the loader's count: `build` is const, and the test reads the
    // number through the promise's builder.
    std::shared_ptr<int> builds = std::make_shared<int>(0);
    Artifact build(artifact::ArtifactResolver<StageProbe>& resolver) const {
        ++*builds;
        // Resolving through the probe's own resolver is what records each module as a dependency
        // of this probe.
        return stages.resolve_stages(resolver);
    }
};

// Empty types fill the set's parameters, as these tests resolve stages only and do not draw.
struct NoVertex {};
struct NoBindings {};
struct NoTarget {};
using ProbeSet = ShaderSet<NoVertex, NoBindings, NoTarget>;

// Keeps the order of the stages, which is what the tests compare.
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
    // The stage holds the cached module itself, so using a module in several sets does not create
    // it again.
    EXPECT_EQ((*two)[0].module, (*cache_.get_ref(vert))->lla_module);

    // No pipeline is made here, so any valid program stands in for the other
    // stages: only the order of resolution is looked at.
    const auto geometry = ShaderModule<GeometryType>::create(*gpu_, assets::shaders::track_vert);
    const auto control = ShaderModule<TessControlType>::create(*gpu_, assets::shaders::track_vert);
    const auto evaluation = ShaderModule<TessEvalType>::create(*gpu_, assets::shaders::track_vert);
    // Tessellation is added before geometry, yet geometry is expected first below: the order
    // belongs to the set and does not follow the order of these calls.
    const auto five = artifact::ArtifactPromise<StageProbe>::create(StageProbe{
        ProbeSet::create(vert, frag).with_tessellation_shaders(control, evaluation).with_geometry_shader(geometry)});
    const auto& all = cache_.get_ref(five);
    ASSERT_TRUE(all.has_value()) << debug_string(all.error());
    EXPECT_EQ(flags_of(*all), (std::vector{VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT,
                                           VK_SHADER_STAGE_GEOMETRY_BIT, VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT,
                                           VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT}));

    // Each module is a dependency of the build that resolved it.
    EXPECT_EQ(*five.builder().builds, 1);
    // Only the five-stage set resolved this module. Its count goes from 1 to 2 at the next
    // request, while the pair's stays at 1.
    cache_.invalidate(evaluation);
    (void)cache_.get_ref(five);
    EXPECT_EQ(*five.builder().builds, 2);
    (void)cache_.get_ref(pair);
    EXPECT_EQ(*pair.builder().builds, 1);
    // The pair did resolve the fragment module, so this time its count goes from 1 to 2.
    // Invalidating alone builds nothing; the request after it does.
    cache_.invalidate(frag);
    (void)cache_.get_ref(pair);
    EXPECT_EQ(*pair.builder().builds, 2);
}

// Uses a cache of its own and no fixture, since the fixture's `SetUp` demands a GPU that builds.
TEST(GpuShaderFailure, AModuleOnAGpuThatFailedCarriesTheGpusErrorAndLoadsNothing) {
    artifact::ArtifactCache cache;
    // The verdict turns down each device, so the GPU's build ends with an error before a logical
    // device is made.
    const auto gpu = Gpu::create(std::make_shared<const CapSet>(CapSet::of(Verdict(false))), default_device_selector);
    const CountingLoader loader{assets::shaders::vehicle_vert};
    const auto vert = ShaderModule<VertexType>::create(gpu, loader);
    const auto frag = ShaderModule<FragmentType>::create(gpu, assets::shaders::vehicle_frag);
    const ShaderModuleBuild& built = cache.get_ref(vert);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(debug_string(built.error()), "NoSuitablePhysicalDevice(NoSuitablePhysicalDevice)");
    // The GPU is resolved before the words are loaded, so a failed GPU costs no call to the
    // loader.
    EXPECT_EQ(*loader.calls, 0);

    // A set passes the first failure on.
    const auto probe = artifact::ArtifactPromise<StageProbe>::create(StageProbe{ProbeSet::create(vert, frag)});
    const auto& stages = cache.get_ref(probe);
    ASSERT_FALSE(stages.has_value());
    // Checks the kind of error and not its text, so it holds however the error is printed.
    EXPECT_TRUE(stages.error().holds<NoSuitablePhysicalDevice>());
}

TEST_F(GpuShader, EverySamplerSettingMakesAValidSampler) {
    std::vector<SamplerConfig> configs;
    // The order matters: entries 0, 1 and 4 are the clamped modes, picked by index for the
    // unnormalized samplers below.
    const BorderAddressMode modes[] = {BorderAddressMode::clamp_to_border(BorderOpacity::Transparent),
                                       BorderAddressMode::clamp_to_border(BorderOpacity::Opaque),
                                       BorderAddressMode::repeat(), BorderAddressMode::mirrored_repeat(),
                                       BorderAddressMode::clamp_to_edge()};
    for (const BorderAddressMode mode : modes) {
        for (const Filter filter : {Filter::Linear, Filter::Nearest}) {
            for (const MipmapMode mipmap : {MipmapMode::Linear, MipmapMode::Nearest}) {
                // Five address modes, two filters and two mipmap modes give 20 configurations. The
                // minifying filter is the opposite of the magnifying one, so swapping the two
                // would be seen when the configuration is compared.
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
        // Adds one configuration for each clamped mode, which brings the total to 23.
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
        // Takes the cache as well as the GPU, because the configuration is kept there as the
        // sampler's dynamic state and read back below.
        const auto sampler = Sampler::create(cache_, *gpu_, config);
        const Sampler::Artifact& built = cache_.get_ref(sampler);
        ASSERT_TRUE(built.has_value()) << debug_string(built.error());
        EXPECT_EQ((*built)->lla_sampler->device(), built_gpu().device);
        EXPECT_EQ(cache_.get_dyn_state(sampler)->config, config);
        // Called inside the loop, so a message is reported under the trace of the configuration
        // that caused it.
        expect_no_validation_messages();
    }
}

// One small buffer per swapchain image, with memory, as a read-write buffer has;
// or the error it was told to fail with.
struct PerImageTestBuffers {
    using Artifact = std::expected<std::vector<std::shared_ptr<lla::Buffer>>, CreateBufferError>;
    using DynState = artifact::NoDynState;

    artifact::ArtifactPromise<Gpu> gpu;
    std::size_t n_images = 3;
    // When set, the build returns this error before it touches the GPU, so no buffer is made.
    std::optional<CreateBufferError> failure;

    Artifact build(artifact::ArtifactResolver<PerImageTestBuffers>& resolver) const {
        if (failure) {
            return std::unexpected(*failure);
        }
        // The GPU's result is dereferenced unchecked, which relies on the fixture having stopped
        // the test if its build failed. Resolving it here also makes these buffers depend on the
        // GPU.
        const std::shared_ptr<lla::Device>& device = (*resolver.resolve_ref(gpu))->device;
        const VkPhysicalDeviceMemoryProperties memory = device->physical_device().get_memory_properties();
        std::vector<std::shared_ptr<lla::Buffer>> buffers;
        for (std::size_t i = 0; i < n_images; ++i) {
            // Both usages are given, so one set of buffers can serve as uniform and as storage
            // binding in the same test.
            auto buffer = kartovo::unwrap(lla::Buffer::create(
                device, lla::BufferCreateInfo::builder()
                            .size(256)
                            .usage(VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT)
                            .build()));
            const VkMemoryRequirements needs = buffer->get_memory_requirements();
            std::uint32_t type = 0;
            // Finds the lowest memory type the buffer accepts. With type bits 0110 the bit of type
            // 0 is clear and that of type 1 is set, so the search ends at 1. Any accepted type
            // will do, since no test reads or writes the contents.
            while ((needs.memoryTypeBits & (1u << type)) == 0 && type < memory.memoryTypeCount) {
                ++type;
            }
            // Uses the size the driver asks for, which may be larger than the 256 bytes of the
            // buffer.
            auto block = kartovo::unwrap(lla::DeviceMemory::create(
                device, lla::MemoryAllocateInfo::builder().allocation_size(needs.size).memory_type_index(type).build()));
            // Vulkan requires memory behind a buffer before a descriptor may refer to it, so this
            // is needed even though nothing is drawn.
            kartovo::unwrap(buffer->bind_memory(std::move(block), 0));
            buffers.push_back(std::move(buffer));
        }
        return buffers;
    }
};

artifact::ArtifactPromise<PerImageTestBuffers> per_image_buffers(const artifact::ArtifactPromise<Gpu>& gpu,
                                                                 std::optional<CreateBufferError> failure = {}) {
    // Each call creates a separate promise, so two calls give two independent sets of three
    // buffers.
    return artifact::ArtifactPromise<PerImageTestBuffers>::create(PerImageTestBuffers{gpu, 3, std::move(failure)});
}

using TestUniform = UniformBufferBinding<PerImageTestBuffers>;
using TestStorage = StorageBufferBinding<PerImageTestBuffers>;
using TestBindings = std::tuple<TestUniform, TestStorage>;

// Resolves a set of bindings for one image in its build, as a draw command
// buffer does.
struct BindingProbe {
    using Artifact = std::expected<std::vector<ResolvedBindingDescriptor>, ResolveBindingDescriptorError>;
    using DynState = artifact::NoDynState;
    TestBindings bindings;
    // May be larger than the number of buffers; the test below goes one past the last and expects
    // it to wrap.
    std::size_t image_index;
    std::shared_ptr<int> builds = std::make_shared<int>(0);
    Artifact build(artifact::ArtifactResolver<BindingProbe>& resolver) const {
        ++*builds;
        // Dependencies are recorded through this resolver, so a change to any buffer set that was
        // resolved discards the probe.
        return resolve_descriptors(bindings, resolver, image_index);
    }
};

using GpuShaderBinding = GpuShader;

TEST_F(GpuShaderBinding, EachImageReadsTheBuffersOfThePreviousImage) {
    // Two separate promises, so a uniform binding that received a storage buffer would not compare
    // equal.
    const auto uniforms = per_image_buffers(*gpu_);
    const auto storage = per_image_buffers(*gpu_);
    const TestBindings bindings{TestUniform::create(uniforms), TestStorage::create(storage)};
    // Evaluated at compile time, which holds `binding_types` to being usable in constant
    // expressions.
    static_assert(binding_types<TestBindings>().size() == 2);
    EXPECT_EQ(binding_types<TestBindings>()[1], BindingType::StorageBuffer);
    EXPECT_TRUE(binding_types<std::tuple<>>().empty());

    // Image i reads buffer (i + 2) % 3: image 0 takes 2, image 1 takes 0, image 2 takes 1, and
    // image 3 wraps around to 2 again.
    const std::size_t expected_positions[] = {2, 0, 1, 2};
    for (std::size_t image = 0; image < 4; ++image) {
        SCOPED_TRACE("image " + std::to_string(image));
        const auto probe = artifact::ArtifactPromise<BindingProbe>::create(BindingProbe{bindings, image});
        const BindingProbe::Artifact& resolved = cache_.get_ref(probe);
        ASSERT_TRUE(resolved.has_value()) << debug_string(resolved.error());
        ASSERT_EQ(resolved->size(), 2u);
        // `std::get` throws if the descriptor is of another kind, so this also checks that the
        // results follow the order of the tuple.
        const auto& uniform = std::get<ResolvedBindingDescriptor::UniformBuffer>((*resolved)[0].value());
        const auto& stored = std::get<ResolvedBindingDescriptor::StorageBuffer>((*resolved)[1].value());
        EXPECT_EQ(uniform.buffer, (*cache_.get_ref(uniforms))[expected_positions[image]]);
        EXPECT_EQ(stored.buffer, (*cache_.get_ref(storage))[expected_positions[image]]);
    }
}

TEST_F(GpuShaderBinding, ResolvedBuffersAreDependenciesAndTheirErrorsComeThrough) {
    const auto uniforms = per_image_buffers(*gpu_);
    const auto missing = per_image_buffers(*gpu_, NoInitialBufferContent{});
    const auto good = artifact::ArtifactPromise<BindingProbe>::create(
        BindingProbe{{TestUniform::create(uniforms), TestStorage::create(uniforms)}, 1});
    ASSERT_TRUE(cache_.get_ref(good).has_value());
    // The probe resolved these buffers, so they take it down with them; the next request builds
    // both again and the count reaches 2.
    cache_.invalidate(uniforms);
    ASSERT_TRUE(cache_.get_ref(good).has_value());
    EXPECT_EQ(*good.builder().builds, 2);

    // The first binding that fails gives the error, converted case by case.
    const auto failing = artifact::ArtifactPromise<BindingProbe>::create(
        BindingProbe{{TestUniform::create(uniforms), TestStorage::create(missing)}, 0});
    // The first binding resolves without trouble, so the error must come from the second: one good
    // binding does not hide a bad one.
    const BindingProbe::Artifact& failed = cache_.get_ref(failing);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(debug_string(failed.error()), "NoInitialBufferContent(NoInitialBufferContent)");
}

TEST_F(GpuShaderBinding, ResolvedDescriptorsWriteIntoASetOfTheBindingsLayout) {
    const auto buffers = per_image_buffers(*gpu_);
    const auto probe = artifact::ArtifactPromise<BindingProbe>::create(
        BindingProbe{{TestUniform::create(buffers), TestStorage::create(buffers)}, 0});
    const BindingProbe::Artifact& resolved = cache_.get_ref(probe);
    ASSERT_TRUE(resolved.has_value());

    const std::shared_ptr<lla::Device>& device = built_gpu().device;
    // Made from the same tuple as the descriptors, so binding 0 is the uniform buffer and binding
    // 1 the storage buffer on both sides.
    auto layout = kartovo::unwrap(lla::DescriptorSetLayout::create(
        device, lla::DescriptorSetLayoutCreateInfo::builder()
                    .bindings(descriptor_layout_bindings(binding_types<TestBindings>()))
                    .build()));
    // Holds exactly one set with one descriptor of each type, which is all this layout takes.
    auto pool = kartovo::unwrap(lla::DescriptorPool::create(
        device, lla::DescriptorPoolCreateInfo::builder()
                    .max_sets(1)
                    .pool_sizes({{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}})
                    .build()));
    auto set = kartovo::unwrap(
        lla::DescriptorSet::create(lla::DescriptorSetAllocateInfo::builder().descriptor_pool(pool).set_layout(layout).build()));
    std::vector<lla::WriteDescriptorSet> writes;
    // The position in the resolved list is passed as the binding number, so it has to match the
    // layout's order.
    for (std::uint32_t i = 0; i < resolved->size(); ++i) {
        writes.push_back((*resolved)[i].vulkan_descriptor_write(i));
    }
    // A wrong type or binding number raises no error here; the validation layer reports it, and
    // `TearDown` turns the message into a failure.
    set->write(writes);
    // Both bindings refer to the same buffer, the one at position 2, yet two resources are
    // expected: they are kept per binding and not merged.
    EXPECT_EQ(set->resources().size(), 2u);
    // `rfind` with position 0 tests for a prefix. The rest is an address that changes from run to
    // run.
    EXPECT_EQ(debug_string((*resolved)[0]).rfind("UniformBuffer(Buffer(0x", 0), 0u) << debug_string((*resolved)[0]);
}

}  // namespace
}  // namespace hla
