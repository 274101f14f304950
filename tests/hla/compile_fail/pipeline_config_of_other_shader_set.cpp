// A pipeline config takes the vertex and bindings types of the shader set it is
// added under: it cannot be named as one of another set's types.
#include "tests/hla/compile_fail/draw_tree.hpp"

using namespace draw_tree;

void add(artifact::ArtifactCache& cache, const artifact::ArtifactPromise<hla::DrawCommandBuffer>& draw,
         hla::ShaderSetId<Solid, CameraOnly, Target> solid_set,
         const artifact::ArtifactPromise<hla::RasterPipelineConfig>& config) {
#ifdef KARTOVO_MISUSE
    const hla::PipelineConfigId<Flat, CameraOnly> id = draw.add_pipeline_config(cache, solid_set, config);
#else
    const hla::PipelineConfigId<Solid, CameraOnly> id = draw.add_pipeline_config(cache, solid_set, config);
#endif
    (void)id;
}
