#pragma once

// Noticing that an artifact a builder depends on was replaced (a rebuilt GPU, a new
// presenter), so that state kept across builds can be dropped with it.

#include <memory>

namespace hla {

// Remembers which artifact it was last shown, by identity, without keeping it
// alive: the old GPU of a rebuilt presenter must be able to go (and with it its
// device, instance and swapchain) before the new one is made for the same window.
//
// Identity is the shared ownership, compared through a weak handle: an artifact
// that was released never equals a live one, even when the live one was allocated
// at the released one's address.
template <class T>
class RcChangeChecker {
public:
    RcChangeChecker() = default;
    static RcChangeChecker create() { return RcChangeChecker(); }

    // False for the first artifact shown (and remembers it), false for the one
    // remembered, true for any other (and remembers it). `artifact` is not null.
    bool has_changed(const std::shared_ptr<T>& artifact) {
        if (!shown_) {
            shown_ = true;
            last_ = artifact;
            return false;
        }
        const bool same = !last_.expired() && !last_.owner_before(artifact) && !artifact.owner_before(last_);
        if (same) {
            return false;
        }
        last_ = artifact;
        return true;
    }

private:
    bool shown_ = false;
    std::weak_ptr<T> last_;
};

}  // namespace hla
