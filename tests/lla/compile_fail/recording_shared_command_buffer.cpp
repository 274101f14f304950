// Recording takes the command buffer over: `begin` accepts only a handle the
// caller gives up, so one kept by the caller must not compile.
#include "engine/lla/recording.hpp"

auto record(std::shared_ptr<lla::CommandBuffer> command_buffer) {
#ifdef KARTOVO_MISUSE
    return lla::begin(command_buffer, lla::CommandBufferBeginInfo::builder().build());
#else
    return lla::begin(std::move(command_buffer), lla::CommandBufferBeginInfo::builder().build());
#endif
}
