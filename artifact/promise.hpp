#pragma once

#include "artifact/builder.hpp"
#include "artifact/builder_id.hpp"

#include <concepts>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace artifact {

// The operations of a builder type's promise when the builder names none.
struct NoActions {};

// The base class that gives `ArtifactPromise<B>` its operations: `B::Actions`
// when the builder declares it, else `NoActions`. The engine writes, for a
// builder `Presenter`,
//
//     struct PresenterActions : artifact::PromiseActions<Presenter> {
//         std::expected<void, PresentError> present(artifact::ArtifactCache& cache, ...) const;
//     };
//     struct Presenter { using Actions = PresenterActions; ... };
//
// and then calls `presenter.present(cache, ...)` on an
// `ArtifactPromise<Presenter>`. Actions hold no data.
template <class B>
struct ActionsOf {
    // An incomplete builder would silently lose its Actions here, and with them
    // every operation of its promise, for the whole translation unit.
    static_assert(requires { sizeof(B); },
                  "ArtifactPromise<B> needs the definition of builder B, not only its declaration: its promise's "
                  "operations come from B::Actions");
    using type = NoActions;
};

template <class B>
    requires requires { typename B::Actions; }
struct ActionsOf<B> {
    using type = typename B::Actions;
};

template <class B>
class ArtifactPromise;

struct PromiseActionsTag {};

// Base of an `...Actions` class: lets the operations reach the promise they are
// called on.
template <class B>
class PromiseActions : public PromiseActionsTag {
protected:
    const ArtifactPromise<B>& promise() const { return static_cast<const ArtifactPromise<B>&>(*this); }
};

// The shared handle through which the program names a builder. Copies name the
// same builder and have the same id; two promises made from two equal builder
// values are two builders. A promise always names a builder: moving one copies
// it.
template <class B>
class ArtifactPromise : public ActionsOf<B>::type {
    using Actions = typename ActionsOf<B>::type;
    static_assert(std::is_empty_v<Actions>, "The Actions of a builder hold no data");
    static_assert(!std::is_base_of_v<PromiseActionsTag, Actions> || std::is_base_of_v<PromiseActions<B>, Actions>,
                  "The Actions of builder B derive from artifact::PromiseActions<B>");

public:
    // Moves `builder` into a new shared allocation (value and counts together,
    // so a weak handle keeps the address, and so the id, reserved).
    static ArtifactPromise create(B builder) {
        static_assert(DeclaresArtifact<B> && DeclaresDynState<B>,
                      "A promise names a builder, which declares `using Artifact = ...;` and `using DynState = ...;` "
                      "(see artifact/builder.hpp)");
        return ArtifactPromise(std::make_shared<B>(std::move(builder)));
    }

    // Constructs the builder in place from `args`.
    template <class... Args>
        requires std::constructible_from<B, Args...>
    static ArtifactPromise emplace(Args&&... args) {
        static_assert(DeclaresArtifact<B> && DeclaresDynState<B>,
                      "A promise names a builder, which declares `using Artifact = ...;` and `using DynState = ...;` "
                      "(see artifact/builder.hpp)");
        return ArtifactPromise(std::make_shared<B>(std::forward<Args>(args)...));
    }

    ArtifactPromise(const ArtifactPromise&) = default;
    ArtifactPromise& operator=(const ArtifactPromise&) = default;

    BuilderId id() const { return BuilderId(builder_.get()); }

    const B& builder() const { return *builder_; }
    const std::shared_ptr<B>& handle() const { return builder_; }

    friend bool operator==(const ArtifactPromise& a, const ArtifactPromise& b) { return a.id() == b.id(); }

private:
    explicit ArtifactPromise(std::shared_ptr<B> builder) : builder_(std::move(builder)) {}

    std::shared_ptr<B> builder_;
};

// "ArtifactPromise {builder: <builder>, id: 0x...}".
template <class B>
    requires requires(const B& builder) {
        { debug_string(builder) } -> std::convertible_to<std::string>;
    }
std::string debug_string(const ArtifactPromise<B>& promise) {
    return "ArtifactPromise {builder: " + std::string(debug_string(promise.builder())) +
           ", id: " + pointer_string(promise.id()) + "}";
}

}  // namespace artifact
