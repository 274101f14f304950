// Transfers are invalid inside a render pass, so the render-pass recorder has
// none: a copy recorded there must not compile.
#include "engine/lla/recording.hpp"

lla::BaseRecorder record(lla::RenderPassRecorder recorder, std::shared_ptr<lla::Buffer> src,
                         std::shared_ptr<lla::Buffer> dst) {
#ifdef KARTOVO_MISUSE
    return std::move(recorder).copy_buffer(src, dst, {{0, 0, 4}}).end_render_pass();
#else
    return std::move(recorder).end_render_pass().copy_buffer(src, dst, {{0, 0, 4}});
#endif
}
