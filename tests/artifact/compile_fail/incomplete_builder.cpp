// Must not compile: a promise of a builder that is only declared at that point
// would lose the operations the builder's Actions give it.
#include "artifact/cache.hpp"

#include <optional>

struct Presenter;

struct Screen {
    std::optional<artifact::ArtifactPromise<Presenter>> presenter;
};

struct PresenterActions : artifact::PromiseActions<Presenter> {
    int present(artifact::ArtifactCache& cache) const;
};

struct Presenter {
    using Artifact = int;
    using DynState = artifact::NoDynState;
    using Actions = PresenterActions;
    int build(artifact::ArtifactResolver<Presenter>&) const { return 1; }
};

int main() {
    artifact::ArtifactCache cache;
    Screen screen{artifact::ArtifactPromise<Presenter>::create({})};
    return screen.presenter->present(cache);
}
