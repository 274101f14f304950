/*
 * Keeps the cache templates' fatal exits out of line and compiles the cache for its standard cans.
 */
#include "artifact/cache.hpp"

#include "base/stop.hpp"

namespace artifact {

namespace detail {

void stop_invalid_artifact_type() { kartovo::stop("Cached Builder Artifact is of invalid type"); }

void stop_invalid_dyn_state_type() { kartovo::stop("Cached Builder DynState is of invalid type"); }

void stop_no_dyn_state() { kartovo::stop("No dyn state set for builder"); }

void stop_changed_during_build() { kartovo::stop("Artifact cache changed during a build"); }

}  // namespace detail

// Pairs with the header's `extern template`; without it, members such as `invalidate_any` would be
// undefined at link time.
template class BasicArtifactCache<canning::BoxCan, canning::SharedCan>;

}  // namespace artifact
