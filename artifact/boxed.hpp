#pragma once

// The simple form of a builder, which every builder of this program uses:
// `build` receives the resolver and returns the plain artifact value. One
// adaptor turns each into a full builder for the box / shared-handle cans.

#include "artifact/builder.hpp"

#include <concepts>

namespace artifact {
namespace boxed {

template <class B>
concept Builder = DeclaresArtifact<B> && DeclaresDynState<B> &&
                  requires(const B& builder, ArtifactResolver<B, canning::BoxCan, canning::SharedCan>& resolver) {
                      { builder.build(resolver) } -> std::same_as<typename B::Artifact>;
                  };

}  // namespace boxed

// Moves the artifact of a simple build into a newly allocated typed box.
template <boxed::Builder B>
struct BuildWith<B, canning::BoxCan, canning::SharedCan> {
    static canning::BoxCan::Bin<typename B::Artifact> build(
        const B& builder, ArtifactResolver<B, canning::BoxCan, canning::SharedCan>& resolver) {
        return canning::BoxCan::into_bin(builder.build(resolver));
    }
};

}  // namespace artifact
