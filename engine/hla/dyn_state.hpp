#pragma once

// The one lookup of a builder's dynamic state that the engine's `create`
// functions always set: a builder made without its `create` has none, which is a
// programming error, not a failure to report.

#include "artifact/cache.hpp"
#include "base/stop.hpp"

namespace hla {

// The dynamic state of `promise`, asked of an artifact cache (for changing it) or
// of a resolver inside a build; a missing one stops the program with `message`.
template <class Source, class B>
auto& dyn_state_or_stop(Source& source, const artifact::ArtifactPromise<B>& promise, const char* message) {
    auto* state = [&] {
        if constexpr (requires { source.get_dyn_state_mut(promise); }) {
            return source.get_dyn_state_mut(promise);
        } else {
            return source.get_dyn_state(promise);
        }
    }();
    if (state == nullptr) {
        kartovo::stop(message);
    }
    return *state;
}

}  // namespace hla
