// A draw command goes only under a pipeline config of its own bindings type: a
// draw with an instance list under a pipeline config with a camera only does not
// compile.
#include "tests/hla/compile_fail/draw_tree.hpp"

using namespace draw_tree;

void add(artifact::ArtifactCache& cache, const artifact::ArtifactPromise<hla::DrawCommandBuffer>& draw,
         hla::PipelineConfigId<Solid, CameraOnly> camera_config, const CameraOnly& camera,
         const CameraAndInstances& camera_and_instances, const Mesh<Solid>& mesh) {
#ifdef KARTOVO_MISUSE
    (void)camera;
    draw.add_draw_command(cache, camera_config,
                          hla::DrawCommand::new_single(camera_and_instances, hla::Vertices(mesh)));
#else
    (void)camera_and_instances;
    draw.add_draw_command(cache, camera_config, hla::DrawCommand::new_single(camera, hla::Vertices(mesh)));
#endif
}
