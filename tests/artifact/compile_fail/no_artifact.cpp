// Must not compile: the builder does not say what it builds.
#include "artifact/cache.hpp"

struct NoArtifact {
    using DynState = artifact::NoDynState;
    int build(artifact::ArtifactResolver<NoArtifact>&) const { return 1; }
};

int main() {
    artifact::ArtifactCache cache;
    return cache.get_ref(artifact::ArtifactPromise<NoArtifact>::create({}));
}
