// Tessellation stages need a patch-list topology and a tessellation state, which
// raster pipelines do not have: a set with them is not taken by the draw registry.
#include "tests/hla/compile_fail/draw_tree.hpp"

using namespace draw_tree;

using Set = hla::ShaderSet<Solid, CameraOnly, Target>;

void add(artifact::ArtifactCache& cache, const artifact::ArtifactPromise<hla::DrawCommandBuffer>& draw,
         std::uint64_t target, Set set,
         const artifact::ArtifactPromise<hla::ShaderModule<hla::TessControlType>>& control,
         const artifact::ArtifactPromise<hla::ShaderModule<hla::TessEvalType>>& evaluation) {
#ifdef KARTOVO_MISUSE
    draw.add_shader_set(cache, target, std::move(set).with_tessellation_shaders(control, evaluation));
#else
    (void)control;
    (void)evaluation;
    draw.add_shader_set(cache, target, std::move(set));
#endif
}
