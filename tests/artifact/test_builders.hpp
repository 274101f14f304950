#pragma once

// Small builders for the cache's tests. Each logs its builds, and artifacts log
// their destruction, into a `Log` the test owns.

#include "artifact/cache.hpp"

#include <expected>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace artifact {

// Reads and plants the cache's maps.
struct CacheTestAccess {
    template <class T>
    static void plant_artifact(ArtifactCache& cache, BuilderId id, T value) {
        cache.artifacts_.insert_or_assign(id, canning::BoxCan::from_bin(canning::BoxCan::into_bin(std::move(value))));
    }
    template <class T>
    static void plant_dyn_state(ArtifactCache& cache, BuilderId id, T value) {
        cache.dyn_states_.insert_or_assign(id, canning::BoxCan::from_bin(canning::BoxCan::into_bin(std::move(value))));
    }
    // The ids whose builds resolved `id`, or null when there is no entry.
    static const std::unordered_set<BuilderId>* dependents(const ArtifactCache& cache, BuilderId id) {
        auto found = cache.dependents_.find(id);
        return found == cache.dependents_.end() ? nullptr : &found->second;
    }
    static bool has_artifact(const ArtifactCache& cache, BuilderId id) { return cache.artifacts_.contains(id); }
    static bool is_known(const ArtifactCache& cache, BuilderId id) { return cache.known_builders_.contains(id); }
    static std::size_t n_known(const ArtifactCache& cache) { return cache.known_builders_.size(); }
    static std::size_t n_dependents_entries(const ArtifactCache& cache) { return cache.dependents_.size(); }
};

}  // namespace artifact

namespace artifact_test {

using artifact::ArtifactCache;
using artifact::ArtifactPromise;
using artifact::ArtifactResolver;
using artifact::BuilderId;

struct Log {
    std::vector<std::string> builds;
    std::vector<std::string> drops;
};

// Notes in the log when the last copy of an artifact holding it goes.
class DropNote {
public:
    DropNote(Log& log, std::string name) : log_(log), name_(std::move(name)) {}
    ~DropNote() { log_.drops.push_back(name_); }
    DropNote(const DropNote&) = delete;
    DropNote& operator=(const DropNote&) = delete;

private:
    Log& log_;
    std::string name_;
};

struct Failed {
    std::string what;
    friend bool operator==(const Failed&, const Failed&) = default;
};

// Reads its number from its dynamic state; fails when the state says so.
struct LeafState {
    int value = 0;
    bool fail = false;
};

struct Leaf {
    using Artifact = std::expected<int, Failed>;
    using DynState = LeafState;

    std::string name;
    Log* log;

    // Leaves always carry a state, as every builder with a state is made.
    static ArtifactPromise<Leaf> create(ArtifactCache& cache, std::string name, Log& log, LeafState state) {
        auto promise = ArtifactPromise<Leaf>::create(Leaf{std::move(name), &log});
        cache.set_dyn_state(promise, state);
        return promise;
    }

    Artifact build(ArtifactResolver<Leaf>& resolver) const {
        log->builds.push_back(name);
        const LeafState& state = resolver.my_state();
        if (state.fail) {
            return std::unexpected(Failed{name});
        }
        return state.value;
    }
};

// Text naming itself and what it resolved, e.g. "d(b(a) c(a))".
struct NodeArtifact {
    std::string text;
    std::shared_ptr<DropNote> note;
};

struct Node {
    using Artifact = NodeArtifact;
    using DynState = artifact::NoDynState;

    std::string name;
    Log* log;
    std::vector<ArtifactPromise<Node>> inputs = {};
    std::vector<ArtifactPromise<Leaf>> leaves = {};

    Artifact build(ArtifactResolver<Node>& resolver) const {
        log->builds.push_back(name);
        std::vector<std::string> parts;
        for (const auto& input : inputs) {
            parts.push_back(resolver.resolve_ref(input).text);
        }
        for (const auto& leaf : leaves) {
            const auto& value = resolver.resolve_ref(leaf);
            parts.push_back(value ? std::to_string(*value) : "!" + value.error().what);
        }
        std::string text = name;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            text.append(i == 0 ? "(" : " ").append(parts[i]);
        }
        if (!parts.empty()) {
            text.push_back(')');
        }
        return NodeArtifact{text, std::make_shared<DropNote>(*log, name)};
    }
};

inline ArtifactPromise<Node> node(Log& log, std::string name, std::vector<ArtifactPromise<Node>> inputs = {},
                                  std::vector<ArtifactPromise<Leaf>> leaves = {}) {
    return ArtifactPromise<Node>::create(Node{std::move(name), &log, std::move(inputs), std::move(leaves)});
}

}  // namespace artifact_test
