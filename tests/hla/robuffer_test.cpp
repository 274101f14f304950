#include "engine/hla/buffer/robuffer.hpp"
#include "tests/hla/engine_gpu.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace hla {
namespace {

// 20 bytes, like a track vertex.
struct Vertex20 {
    std::array<float, 5> values;
};
static_assert(sizeof(Vertex20) == 20);

// A vertex buffer that can also be read back: the game's markers make buffers
// that are only ever copied into.
struct VSrc {
    static constexpr const char* name = "VSrc";
    static constexpr VkBufferUsageFlags usage_flags() {
        return V::usage_flags() | VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    }
};
static_assert(BufferUsage<VSrc>);

const std::vector<Vertex20> three_vertices = {
    {{1, 2, 3, 4, 5}}, {{6, 7, 8, 9, 10}}, {{11, 12, 13, 14, 15}}};

std::vector<std::uint8_t> bytes_of(const std::vector<Vertex20>& items) {
    std::vector<std::uint8_t> bytes(items.size() * sizeof(Vertex20));
    std::memcpy(bytes.data(), items.data(), bytes.size());
    return bytes;
}

class GpuReadOnlyBuffer : public test::EngineGpuTest {};

template <class M>
class GpuReadOnlyBufferMemory : public test::EngineGpuTest {};

// How many blocks one build allocates: device-local memory also a staging buffer.
template <class M>
constexpr std::uint64_t allocations_per_build = M::is_host_visible() ? 1 : 2;

using Accesses = ::testing::Types<Dl, Hv, HvHc>;
TYPED_TEST_SUITE(GpuReadOnlyBufferMemory, Accesses);

TYPED_TEST(GpuReadOnlyBufferMemory, UploadsItsContentWhereTheDeviceReadsIt) {
    using M = TypeParam;
    using Buffer = ReadOnlyBuffer<Vertex20, VSrc, M>;
    auto mesh = Buffer::create(this->cache(), this->allocator(), three_vertices);
    EXPECT_EQ(mesh.len(this->cache()), 0u);

    const typename Buffer::Artifact built = this->cache().get_cloned(mesh);
    ASSERT_TRUE(built) << debug_string(built.error());
    EXPECT_EQ(mesh.len(this->cache()), 3u);
    EXPECT_EQ((*built)->gpu, this->built_allocator()->gpu);
    // Staging for device-local memory only, and it is gone after the build
    // (counted before the read-back allocates its own).
    EXPECT_EQ(this->allocator_state().next_id(), allocations_per_build<M>);
    std::size_t alive = 0;
    for (const auto& [id, memory] : this->allocator_state().allocations()) {
        alive += memory.expired() ? 0 : 1;
    }
    EXPECT_EQ(alive, 1u);

    // The whole 128-byte buffer can be copied from (the layer would report a copy
    // past its end); the 60 bytes of content lead it.
    const std::vector<std::uint8_t> read = this->read_back((*built)->buffer, 128);
    EXPECT_EQ(std::vector<std::uint8_t>(read.begin(), read.begin() + 60), bytes_of(three_vertices));
}

TEST_F(GpuReadOnlyBuffer, TheSourceIsAskedAtEveryBuildAndItsLastContentKept) {
    // What the source yields at each build, and the length after it.
    struct Step {
        std::optional<std::vector<Vertex20>> yields;
        bool succeeds;
        std::size_t len;
    };
    const std::vector<Step> steps = {
        {std::nullopt, false, 0},                     // never had content
        {three_vertices, true, 3},                    // the first content
        {std::nullopt, true, 3},                      // nothing new: the last content again
        {std::vector<Vertex20>{three_vertices[2]}, true, 1},  // replaced
    };
    auto next = std::make_shared<std::size_t>(0);
    auto mesh = ReadOnlyBuffer<Vertex20, VSrc, HvHc>::create(
        cache(), allocator(), [&steps, next]() { return steps[(*next)++].yields; });

    std::vector<std::uint8_t> last_bytes;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        cache().invalidate(mesh);
        const auto built = cache().get_cloned(mesh);
        EXPECT_EQ(*next, i + 1) << "step " << i;
        EXPECT_EQ(built.has_value(), steps[i].succeeds) << "step " << i;
        EXPECT_EQ(mesh.len(cache()), steps[i].len) << "step " << i;
        if (!built) {
            EXPECT_TRUE(built.error().holds<NoInitialBufferContent>()) << debug_string(built.error());
            // Without content nothing is resolved or allocated.
            EXPECT_EQ(allocator_state().next_id(), 0u);
            continue;
        }
        if (steps[i].yields) {
            last_bytes = bytes_of(*steps[i].yields);
        }
        EXPECT_EQ(read_back((*built)->buffer, last_bytes.size()), last_bytes) << "step " << i;
    }
}

TEST_F(GpuReadOnlyBuffer, ANewGpuGetsANewBufferOfTheSameList) {
    auto mesh = ReadOnlyBuffer<Vertex20, VSrc, Dl>::create(cache(), allocator(), three_vertices);
    const auto first = cache().get_cloned(mesh);
    ASSERT_TRUE(first) << debug_string(first.error());

    cache().invalidate(gpu());
    const auto second = cache().get_cloned(mesh);
    ASSERT_TRUE(second) << debug_string(second.error());
    EXPECT_NE((*second)->gpu, (*first)->gpu);
    EXPECT_NE((*second)->buffer, (*first)->buffer);
    EXPECT_EQ(read_back((*second)->buffer, 60), bytes_of(three_vertices));
}

TEST_F(GpuReadOnlyBuffer, AnEmptyListMakesAMinimalBufferWithoutCopying) {
    // No staging copy of zero bytes (invalid), and no empty mapping.
    auto dl = ReadOnlyBuffer<Vertex20, VSrc, Dl>::create(cache(), allocator(), std::vector<Vertex20>{});
    auto hv = ReadOnlyBuffer<Vertex20, VSrc, Hv>::create(cache(), allocator(), std::vector<Vertex20>{});
    const std::vector<ReadOnlyBuffer<Vertex20, VSrc, Dl>::Artifact> built = {cache().get_cloned(dl),
                                                                             cache().get_cloned(hv)};
    EXPECT_EQ(allocator_state().next_id(), 2u);
    EXPECT_EQ(dl.len(cache()), 0u);
    for (const auto& buffer : built) {
        ASSERT_TRUE(buffer) << debug_string(buffer.error());
        EXPECT_EQ(read_back((*buffer)->buffer, 128).size(), 128u);
    }
}

}  // namespace
}  // namespace hla

namespace hla {
namespace {

class GpuMapAndWrite : public test::EngineGpuTest {};

TEST_F(GpuMapAndWrite, WritesTheItemsOfEitherContentAndUnmaps) {
    const std::vector<Vertex20> list = three_vertices;
    const SingleItem<Vertex20> single(three_vertices[1]);
    struct Row {
        const char* name;
        std::function<std::expected<void, lla::MapMemoryError>(const std::shared_ptr<lla::DeviceMemory>&)> write;
        std::vector<std::uint8_t> expected;
    };
    const std::vector<Row> rows = {
        {"list", [&](const auto& memory) { return map_and_write(memory, list); }, bytes_of(list)},
        {"single item", [&](const auto& memory) { return map_and_write(memory, single); },
         bytes_of({three_vertices[1]})},
        // An empty list maps nothing: a mapping of no bytes is invalid.
        {"empty list", [&](const auto& memory) { return map_and_write(memory, std::vector<Vertex20>{}); }, {}},
    };
    for (const Row& row : rows) {
        auto created = create_buffer<Vertex20, T, HvHc>(device(), 3, allocator_state());
        ASSERT_TRUE(created) << row.name << ": " << debug_string(created.error());
        const auto written = row.write(created->memory);
        ASSERT_TRUE(written) << row.name << ": " << debug_string(written.error());
        EXPECT_FALSE(created->memory->is_mapped()) << row.name;
        if (!row.expected.empty()) {
            EXPECT_EQ(read_back(created->buffer, row.expected.size()), row.expected) << row.name;
        }
    }
}

}  // namespace
}  // namespace hla
