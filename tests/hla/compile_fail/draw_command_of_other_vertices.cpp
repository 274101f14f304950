// A draw command goes only under a pipeline config of its own vertex type: track
// vertices under a pipeline config of solid vertices do not compile.
#include "tests/hla/compile_fail/draw_tree.hpp"

using namespace draw_tree;

void add(artifact::ArtifactCache& cache, const artifact::ArtifactPromise<hla::DrawCommandBuffer>& draw,
         hla::PipelineConfigId<Solid, CameraOnly> solid_config, const CameraOnly& bindings, const Mesh<Solid>& solid,
         const Mesh<Flat>& flat) {
#ifdef KARTOVO_MISUSE
    draw.add_draw_command(cache, solid_config, hla::DrawCommand::new_single(bindings, hla::Vertices(flat)));
#else
    (void)flat;
    draw.add_draw_command(cache, solid_config, hla::DrawCommand::new_single(bindings, hla::Vertices(solid)));
#endif
}
