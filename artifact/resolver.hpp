#pragma once

#include "artifact/builder.hpp"
#include "artifact/builder_id.hpp"
#include "artifact/promise.hpp"

#include <concepts>

namespace artifact {

template <class ArtCan, class BCan>
class BasicArtifactCache;

namespace detail {
[[noreturn]] void stop_no_dyn_state();
}

// The cache as seen by one build of builder `B`. It exists only for the duration
// of that build, holds a strong handle to the builder being built, and is the
// only way to reach the cache until the outermost build returns.
template <class B, class ArtCan, class BCan>
class ArtifactResolver {
public:
    using Cache = BasicArtifactCache<ArtCan, BCan>;

    ArtifactResolver(const ArtifactResolver&) = delete;
    ArtifactResolver& operator=(const ArtifactResolver&) = delete;

    // The dependency's artifact, built first if it is not cached. Records that
    // this build used it (also on a hit, also when its build failed), so that
    // invalidating the dependency discards this builder's artifact. The
    // reference stays valid until the dependency is invalidated.
    template <class D>
    const typename D::Artifact& resolve_ref(const ArtifactPromise<D>& dependency) {
        return cache_.do_resolve_ref(id_, dependency);
    }

    // A copy of the dependency's artifact; records the dependency like
    // `resolve_ref`.
    template <class D>
        requires std::copy_constructible<typename D::Artifact>
    typename D::Artifact resolve_cloned(const ArtifactPromise<D>& dependency) {
        return cache_.do_resolve_ref(id_, dependency);
    }

    // This builder's own dynamic state, which must have been set (builders with
    // a state are only made by a constructor that sets it); the program stops
    // when it is missing.
    typename B::DynState& my_state()
        requires HasDynState<B>
    {
        if (auto* state = cache_.template get_dyn_state_cast<typename B::DynState>(id_)) {
            return *state;
        }
        detail::stop_no_dyn_state();
    }

    // Another builder's dynamic state, or null when none is set. Records no
    // dependency: a change to that state does not discard this builder's
    // artifact unless this build also resolved that builder.
    template <class D>
        requires HasDynState<D>
    typename D::DynState* get_dyn_state(const ArtifactPromise<D>& other) {
        return cache_.template get_dyn_state_cast<typename D::DynState>(other.id());
    }

    // The id of the builder being built.
    BuilderId id() const { return id_; }

private:
    friend Cache;

    ArtifactResolver(BCan builder, BuilderId id, Cache& cache) : builder_(std::move(builder)), id_(id), cache_(cache) {}

    BCan builder_;
    BuilderId id_;
    Cache& cache_;
};

}  // namespace artifact
