// 8-bit indices need an extension the engine never enables: such an index buffer
// does not compile instead of failing on the device.
#include "tests/hla/compile_fail/draw_tree.hpp"

using namespace draw_tree;

#ifdef KARTOVO_MISUSE
using Index = std::uint8_t;
#else
using Index = std::uint16_t;
#endif

auto indexed(const Mesh<Solid>& mesh,
             const artifact::ArtifactPromise<hla::ReadOnlyBuffer<Index, hla::I, hla::HvHc>>& indices) {
    return hla::Vertices(mesh).with_index_buffer(indices);
}
