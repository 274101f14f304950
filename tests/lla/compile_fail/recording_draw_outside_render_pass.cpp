// Drawing needs an open render pass, so only the render-pass recorder can draw:
// recorded at base level it must not compile.
#include "engine/lla/recording.hpp"

lla::BaseRecorder record(lla::BaseRecorder recorder, const lla::RenderPassBeginInfo& info) {
#ifdef KARTOVO_MISUSE
    return std::move(recorder).draw(3, 1, 0, 0);
#else
    return std::move(recorder).begin_render_pass(info).draw(3, 1, 0, 0).end_render_pass();
#endif
}
