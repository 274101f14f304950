#pragma once

// The artifact cache: builds each builder's artifact the first time it is asked
// for, keeps it, and records which builds used which artifacts, so that
// invalidating one builder discards exactly the artifacts built from it. It
// also keeps each builder's dynamic state.
//
//     struct Count { int n; };
//     struct Counter {                         // a builder with a dynamic state
//         using Artifact = std::expected<std::shared_ptr<Thing>, CreateThingError>;
//         using DynState = Count;
//         using Actions = CounterActions;      // operations of the promise, optional
//         ArtifactPromise<Gpu> gpu;
//         Artifact build(ArtifactResolver<Counter>& resolver) const {
//             const auto& gpu_artifact = resolver.resolve_ref(gpu);  // recorded
//             int n = resolver.my_state().n;
//             ...
//         }
//     };
//     auto counter = ArtifactPromise<Counter>::create(Counter{gpu});
//     cache.set_dyn_state(counter, Count{1});
//     const Counter::Artifact& thing = cache.get_ref(counter);   // built once
//     cache.get_dyn_state_mut(counter)->n = 2;
//     cache.invalidate(counter);   // discards it and what was built from it
//
// Single-threaded. Every operation takes the cache exclusively; during a build
// the builder reaches the cache only through its resolver. A builder that
// resolves itself, directly or through others, is outside the contract.

#include "artifact/boxed.hpp"
#include "artifact/builder.hpp"
#include "artifact/builder_id.hpp"
#include "artifact/canning.hpp"
#include "artifact/promise.hpp"
#include "artifact/resolver.hpp"

#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace artifact {

namespace detail {
[[noreturn]] void stop_invalid_artifact_type();
[[noreturn]] void stop_invalid_dyn_state_type();
[[noreturn]] void stop_changed_during_build();
}  // namespace detail

// Defined only by tests: reads and plants the cache's maps to reach its
// invariants and its type guards.
struct CacheTestAccess;

template <class ArtCan, class BCan>
class BasicArtifactCache {
    static_assert(canning::CanStrong<BCan>, "The builder can is reference-counted with weak handles");

public:
    BasicArtifactCache() = default;
    static BasicArtifactCache create() { return BasicArtifactCache(); }

    BasicArtifactCache(const BasicArtifactCache&) = delete;
    BasicArtifactCache& operator=(const BasicArtifactCache&) = delete;
    BasicArtifactCache(BasicArtifactCache&&) = default;
    BasicArtifactCache& operator=(BasicArtifactCache&&) = delete;

    // Artifacts go before dynamic states (an artifact may use what a state owns,
    // such as a surface made for the window held in a state), and the weak
    // handles, which keep the builders' storage, last. States go in reverse
    // order of their first setting: a later state may hold objects made from
    // what an earlier one owns (the presenter's old swapchain, made on the
    // surface of the window that the surface builder's state holds).
    ~BasicArtifactCache();

    // The builder's artifact, built first when it is not cached (a failed build
    // is cached like a success). A hit is one hash lookup and a type check. The
    // reference stays valid until the builder is invalidated. Called from
    // outside a build, it records no dependency for the caller.
    template <class B>
    const ArtifactOf<B>& get_ref(const ArtifactPromise<B>& promise) {
        static_assert(check_builder<B, ArtCan, BCan>());
        if (auto found = artifacts_.find(promise.id()); found != artifacts_.end()) {
            return artifact_in<B>(found->second);
        }
        return build_and_store(promise);
    }

    // A copy of the builder's artifact (see `get_ref`).
    template <class B>
        requires std::copy_constructible<ArtifactOf<B>>
    ArtifactOf<B> get_cloned(const ArtifactPromise<B>& promise) {
        return get_ref(promise);
    }

    // Makes `state` the builder's dynamic state and returns the previous one, if
    // any. The cached artifact stays as it is until the builder is invalidated.
    template <class B>
        requires HasDynState<B>
    std::optional<DynStateOf<B>> set_dyn_state(const ArtifactPromise<B>& promise, DynStateOf<B> state) {
        refuse_during_build();
        make_builder_known(promise);
        canning::BoxCan fresh = canning::BoxCan::from_bin(canning::BoxCan::into_bin(std::move(state)));
        auto found = dyn_states_.find(promise.id());
        if (found == dyn_states_.end()) {
            dyn_states_.emplace(promise.id(), std::move(fresh));
            dyn_state_order_.push_back(promise.id());
            return std::nullopt;
        }
        canning::BoxCan previous = std::exchange(found->second, std::move(fresh));
        auto* value = previous.downcast_can_mut<DynStateOf<B>>();
        if (value == nullptr) {
            detail::stop_invalid_dyn_state_type();
        }
        return std::optional<DynStateOf<B>>(std::move(*value));
    }

    // The builder's dynamic state, or null when none was set.
    template <class B>
        requires HasDynState<B>
    const DynStateOf<B>* get_dyn_state(const ArtifactPromise<B>& promise) {
        return get_dyn_state_cast<DynStateOf<B>>(promise.id());
    }

    // The builder's dynamic state for a change in place, or null when none was
    // set. A change the artifact depends on is followed by `invalidate`.
    template <class B>
        requires HasDynState<B>
    DynStateOf<B>* get_dyn_state_mut(const ArtifactPromise<B>& promise) {
        return get_dyn_state_cast<DynStateOf<B>>(promise.id());
    }

    // The state stored under `id` as a `T`, or null when none is stored; the
    // program stops when it holds another type.
    template <class T>
    T* get_dyn_state_cast(BuilderId id) {
        auto found = dyn_states_.find(id);
        if (found == dyn_states_.end()) {
            return nullptr;
        }
        if (T* state = found->second.template downcast_can_mut<T>()) {
            return state;
        }
        detail::stop_invalid_dyn_state_type();
    }

    // Discards the builder's artifact and every artifact built from it, then
    // drops the weak handles of builders left with neither artifact nor state.
    // Nothing is rebuilt until it is asked for.
    template <class B>
    void invalidate(const ArtifactPromise<B>& promise) {
        invalidate_any(promise.id());
        release_dropped_builders();
        cleanup_unused_weak_refs();
    }

    // Discards, in post-order, the artifacts built from `id` and then its own.
    // Dynamic states, weak handles and `id`'s places in the dependent sets of
    // the builders it resolved stay.
    void invalidate_any(BuilderId id);

    // Drops the weak handle of every builder, anywhere in the cache, that has
    // neither an artifact nor a dynamic state.
    void cleanup_unused_weak_refs();

    // Lets go of the artifact, the dynamic state and the weak handle of every
    // builder whose last promise is gone: nothing can ask for them any more, and
    // they may hold GPU objects. Repeats while that releases more, since a state
    // or an artifact may hold the last promise of another builder. States go in
    // reverse order of first setting, after the artifacts. Builders that still
    // have a promise keep everything. `invalidate` runs it too.
    void release_dropped_builders();

    // What the cache files now. A program that drops builders again and again
    // (a renderer per race) can check with these that nothing it let go stays.
    struct Census {
        std::size_t artifacts = 0;
        std::size_t dyn_states = 0;
        // Builders the cache keeps a weak handle to.
        std::size_t builders = 0;
        // Records that one builder's build used another's artifact.
        std::size_t dependencies = 0;

        friend bool operator==(const Census&, const Census&) = default;
    };
    Census census() const;

private:
    template <class B, class A, class C>
    friend class ArtifactResolver;
    friend struct CacheTestAccess;

    template <class B>
    static const ArtifactOf<B>& artifact_in(const ArtCan& can) {
        if (const auto* artifact = can.template downcast_can_ref<ArtifactOf<B>>()) {
            return *artifact;
        }
        detail::stop_invalid_artifact_type();
    }

    template <class B>
    void make_builder_known(const ArtifactPromise<B>& promise) {
        if (known_builders_.contains(promise.id())) {
            return;
        }
        BCan strong = BCan::from_bin(promise.handle());
        known_builders_.insert_or_assign(promise.id(), strong.downgrade());
    }

    template <class B>
    const ArtifactOf<B>& build_and_store(const ArtifactPromise<B>& promise) {
        const BuilderId id = promise.id();
        make_builder_known(promise);
        // The build works on a strong copy, so the builder lives through its
        // build even if the build drops the promise the caller passed in.
        std::shared_ptr<B> builder = promise.handle();
        const ArtCan* stored = nullptr;
        {
            ArtifactResolver<B, ArtCan, BCan> resolver(BCan::from_bin(builder), id, *this);
            auto bin = [&] {
                BuildRunning running(builds_running_);
                return BuildWith<B, ArtCan, BCan>::build(*builder, resolver);
            }();
            stored = &artifacts_.insert_or_assign(id, ArtCan::from_bin(std::move(bin))).first->second;
        }
        return artifact_in<B>(*stored);
    }

    template <class D>
    const ArtifactOf<D>& do_resolve_ref(BuilderId requester, const ArtifactPromise<D>& dependency) {
        dependents_[dependency.id()].insert(requester);
        return get_ref(dependency);
    }

    // A build may hold references into artifacts and states; changing the maps
    // under it would leave them dangling.
    void refuse_during_build() const {
        if (builds_running_ != 0) {
            detail::stop_changed_during_build();
        }
    }

    struct BuildRunning {
        explicit BuildRunning(int& count) : count_(count) { ++count_; }
        ~BuildRunning() { --count_; }
        BuildRunning(const BuildRunning&) = delete;
        BuildRunning& operator=(const BuildRunning&) = delete;
        int& count_;
    };

    std::unordered_map<BuilderId, ArtCan> artifacts_;
    std::unordered_map<BuilderId, canning::BoxCan> dyn_states_;
    // The ids of `dyn_states_` in the order their states were first set.
    std::vector<BuilderId> dyn_state_order_;
    std::unordered_map<BuilderId, std::unordered_set<BuilderId>> dependents_;
    std::unordered_map<BuilderId, typename BCan::Weak> known_builders_;
    int builds_running_ = 0;
};

template <class ArtCan, class BCan>
BasicArtifactCache<ArtCan, BCan>::~BasicArtifactCache() {
    artifacts_.clear();
    for (auto id = dyn_state_order_.rbegin(); id != dyn_state_order_.rend(); ++id) {
        dyn_states_.erase(*id);
    }
    dependents_.clear();
    known_builders_.clear();
}

template <class ArtCan, class BCan>
void BasicArtifactCache<ArtCan, BCan>::invalidate_any(BuilderId id) {
    refuse_during_build();
    // Taking the entry out before recursing makes a builder reached twice (a
    // diamond) find nothing the second time.
    std::unordered_set<BuilderId> dependents;
    if (auto entry = dependents_.extract(id)) {
        dependents = std::move(entry.mapped());
    }
    for (BuilderId dependent : dependents) {
        invalidate_any(dependent);
    }
    dependents = {};
    artifacts_.erase(id);
}

template <class ArtCan, class BCan>
void BasicArtifactCache<ArtCan, BCan>::release_dropped_builders() {
    refuse_during_build();
    for (;;) {
        std::unordered_set<BuilderId> dropped;
        for (const auto& [id, weak] : known_builders_) {
            if (weak.expired()) {
                dropped.insert(id);
            }
        }
        if (dropped.empty()) {
            return;
        }
        // The values leave the maps first and are destroyed afterwards: their
        // destruction may drop promises, and must find the maps consistent.
        std::vector<ArtCan> artifacts;
        std::vector<canning::BoxCan> states;
        for (const BuilderId id : dropped) {
            known_builders_.erase(id);
            dependents_.erase(id);
            if (auto entry = artifacts_.extract(id)) {
                artifacts.push_back(std::move(entry.mapped()));
            }
        }
        // Its weak handle gone, a dropped builder's address may be taken by a new
        // builder, which must not inherit the records of what the old one used.
        for (auto& [id, requesters] : dependents_) {
            std::erase_if(requesters, [&](BuilderId requester) { return dropped.contains(requester); });
        }
        for (auto id = dyn_state_order_.rbegin(); id != dyn_state_order_.rend(); ++id) {
            if (dropped.contains(*id)) {
                if (auto entry = dyn_states_.extract(*id)) {
                    states.push_back(std::move(entry.mapped()));
                }
            }
        }
        std::erase_if(dyn_state_order_, [&](BuilderId id) { return dropped.contains(id); });
        artifacts.clear();
        states.clear();
    }
}

template <class ArtCan, class BCan>
typename BasicArtifactCache<ArtCan, BCan>::Census BasicArtifactCache<ArtCan, BCan>::census() const {
    Census census{artifacts_.size(), dyn_states_.size(), known_builders_.size(), 0};
    for (const auto& [id, requesters] : dependents_) {
        census.dependencies += requesters.size();
    }
    return census;
}

template <class ArtCan, class BCan>
void BasicArtifactCache<ArtCan, BCan>::cleanup_unused_weak_refs() {
    refuse_during_build();
    std::erase_if(known_builders_, [this](const auto& entry) {
        return !artifacts_.contains(entry.first) && !dyn_states_.contains(entry.first);
    });
}

using ArtifactCache = BasicArtifactCache<canning::BoxCan, canning::SharedCan>;

extern template class BasicArtifactCache<canning::BoxCan, canning::SharedCan>;

}  // namespace artifact
