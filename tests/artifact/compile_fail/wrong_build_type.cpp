// Must not compile: `build` returns another type than the builder's Artifact.
#include "artifact/cache.hpp"

struct BuildsLong {
    using Artifact = int;
    using DynState = artifact::NoDynState;
    long build(artifact::ArtifactResolver<BuildsLong>&) const { return 1; }
};

int main() {
    artifact::ArtifactCache cache;
    return cache.get_ref(artifact::ArtifactPromise<BuildsLong>::create({}));
}
