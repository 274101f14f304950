#pragma once

// What a builder is. A builder is a small value that knows how to produce one
// artifact from the artifacts of other builders (resolved during its build) and
// from its own dynamic state, which the cache keeps for it.
//
// Every builder of this program is written in the simple form of boxed.hpp:
//
//     struct Extent {
//         using Artifact = VkExtent2D;
//         using DynState = artifact::NoDynState;
//         ArtifactPromise<Presenter> presenter;
//         Artifact build(artifact::ArtifactResolver<Extent>& resolver) const;
//     };
//
// The full form below is what the cache calls; boxed.hpp adapts the simple form
// to it. Include "artifact/cache.hpp" to get both.

#include "artifact/canning.hpp"

#include <concepts>
#include <memory>
#include <type_traits>

namespace artifact {

// The dynamic state of builders that have none. Such builders never get an
// entry in the cache's state map.
struct NoDynState {};

template <class B, class ArtCan = canning::BoxCan, class BCan = canning::SharedCan>
class ArtifactResolver;

// The full form of `build` for one pair of cans: `build(builder, resolver)`
// returns the artifact in the artifact can's bin. Specialise it for a builder
// that builds its bin itself; boxed.hpp provides it for every simple builder.
template <class B, class ArtCan, class BCan>
struct BuildWith {};

template <class B>
concept DeclaresArtifact = requires { typename B::Artifact; } && std::is_object_v<typename B::Artifact> &&
                           std::move_constructible<typename B::Artifact>;

template <class B>
concept DeclaresDynState = requires { typename B::DynState; } && std::is_object_v<typename B::DynState> &&
                           std::move_constructible<typename B::DynState>;

template <class B, class ArtCan, class BCan>
concept BuildsArtifact = requires(const B& builder, ArtifactResolver<B, ArtCan, BCan>& resolver) {
    { BuildWith<B, ArtCan, BCan>::build(builder, resolver) } -> std::same_as<canning::BinOf<ArtCan, typename B::Artifact>>;
};

template <class B, class ArtCan = canning::BoxCan, class BCan = canning::SharedCan>
concept Builder = std::is_class_v<B> && DeclaresArtifact<B> && DeclaresDynState<B> &&
                  canning::Can<ArtCan, typename B::Artifact> && canning::CanRef<ArtCan, typename B::Artifact> &&
                  canning::Can<BCan, B> && canning::CanRef<BCan, B> && canning::CanStrong<BCan> &&
                  std::same_as<canning::BinOf<BCan, B>, std::shared_ptr<B>> && BuildsArtifact<B, ArtCan, BCan>;

template <class B>
concept HasDynState = DeclaresDynState<B> && !std::same_as<typename B::DynState, NoDynState>;

namespace detail {
struct NotABuilder;
template <class B>
struct ArtifactOf {
    using type = NotABuilder;
};
template <class B>
    requires requires { typename B::Artifact; }
struct ArtifactOf<B> {
    using type = typename B::Artifact;
};
template <class B>
struct DynStateOf {
    using type = NotABuilder;
};
template <class B>
    requires requires { typename B::DynState; }
struct DynStateOf<B> {
    using type = typename B::DynState;
};
}  // namespace detail

// `B::Artifact` and `B::DynState`, named so that a type that is not a builder
// reaches the checks of `check_builder` instead of failing in a signature.
template <class B>
using ArtifactOf = typename detail::ArtifactOf<B>::type;
template <class B>
using DynStateOf = typename detail::DynStateOf<B>::type;

// Spells out which part of the builder contract `B` misses; used where a
// builder is first handed to the cache, so a mistyped builder fails to compile
// with one of these messages first.
template <class B, class ArtCan, class BCan>
consteval bool check_builder() {
    static_assert(DeclaresArtifact<B>,
                  "A builder declares the value it builds: `using Artifact = ...;` (a movable object type)");
    static_assert(DeclaresDynState<B>,
                  "A builder declares its dynamic state: `using DynState = ...;` (artifact::NoDynState when it has none)");
    static_assert(BuildsArtifact<B, ArtCan, BCan>,
                  "A builder has `Artifact build(artifact::ArtifactResolver<Self>& resolver) const` returning exactly "
                  "its Artifact type");
    static_assert(Builder<B, ArtCan, BCan>, "This type is not a builder for this artifact cache");
    return true;
}

}  // namespace artifact
