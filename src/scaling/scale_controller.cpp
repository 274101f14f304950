#include "src/scaling/scale_controller.hpp"

#include "base/stop.hpp"

#include <algorithm>
#include <cmath>

namespace kartovo {

namespace {

// Scales are tenths: stepping by adding 0.1 in floats would drift off them.
float tenths(float scale) { return std::round(scale * 10.0f) / 10.0f; }

}  // namespace

ScaleController::ScaleController(bool fixed, float scale, std::chrono::nanoseconds slot, ScaleControllerConfig config)
    : fixed_(fixed),
      scale_(scale),
      slot_(slot),
      config_(config),
      times_(std::max(config.down_window, config.up_window)),
      scratch_(times_.size()),
      up_wait_(config.up_window),
      try_wait_(config.try_wait),
      next_hold_(config.no_gain_hold) {
    if (config.down_window == 0 || config.up_window == 0) {
        stop("A render scale controller judges at least one frame");
    }
}

ScaleController ScaleController::fixed(float scale) {
    if (!(scale >= min_render_scale && scale <= full_render_scale)) {
        stop("A fixed render scale is between 0.25 and 1");
    }
    return ScaleController(true, scale, std::chrono::nanoseconds(0), ScaleControllerConfig{1, 1.0, 1, 1.0, 0, 1});
}

ScaleController ScaleController::automatic(std::optional<std::chrono::nanoseconds> slot,
                                           ScaleControllerConfig config) {
    const bool nothing_to_hold = !slot || slot->count() <= 0;
    return ScaleController(nothing_to_hold, full_render_scale, slot.value_or(std::chrono::nanoseconds(0)), config);
}

std::int64_t ScaleController::at_back(std::size_t k) const {
    return times_[(next_ + times_.size() - 1 - k) % times_.size()];
}

std::size_t ScaleController::misses_in_last(std::size_t n) const {
    std::size_t misses = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (at_back(k) > slot_.count()) {
            ++misses;
        }
    }
    return misses;
}

double ScaleController::percentile_of_last(std::size_t n, double share) {
    for (std::size_t k = 0; k < n; ++k) {
        scratch_[k] = at_back(k);
    }
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(n))) - 1;
    const auto nth = scratch_.begin() + static_cast<std::ptrdiff_t>(std::min(rank, n - 1));
    std::nth_element(scratch_.begin(), nth, scratch_.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<double>(*nth);
}

void ScaleController::step_to(float scale) {
    // The frames so far were drawn at the old scale; the next ones judge the new.
    if (scale > scale_) {
        since_up_ = 0;
        trying_ = false;
    } else if (since_up_ && *since_up_ < config_.undone_within) {
        up_wait_ = std::min(up_wait_ * 2, config_.max_up_wait);
        if (trying_) {
            try_wait_ = std::min(try_wait_ * 2, config_.max_try_wait);
            if (scale_ == full_render_scale && full_median_) {
                missed_try_ = MissedTry{*full_median_, try_floor_median_};
            }
        }
        since_up_.reset();
        trying_ = false;
    }
    scale_ = scale;
    filled_ = 0;
    since_step_ = 0;
}

bool ScaleController::back_to_full_if_no_gain() {
    if (!full_median_ || percentile_of_last(config_.down_window, 0.5) < config_.gain_needed * *full_median_) {
        floor_paid_nothing_ = false;
        return false;
    }
    floor_paid_nothing_ = true;
    step_to(full_render_scale);
    // Not a step up that a miss may undo: the misses at full scale are accepted
    // for the hold.
    since_up_.reset();
    hold_ = next_hold_;
    next_hold_ = std::min(next_hold_ * 2, config_.max_no_gain_hold);
    return true;
}

double ScaleController::up_room_ns() const { return config_.up_room * static_cast<double>(slot_.count()); }

bool ScaleController::full_scale_may_hold(double floor_median) const {
    if (!missed_try_ || missed_try_->floor_median <= 0.0) {
        return true;
    }
    return missed_try_->full_median * floor_median / missed_try_->floor_median <= up_room_ns();
}

float ScaleController::scale_that_fits(double median) const {
    // The full scale's time is taken as all pixels' (it holds no up-scale);
    // whatever else it holds makes the guess a little high, and a scale that
    // then misses steps on down.
    const double pixels = *full_median_;
    const double fixed = median - static_cast<double>(scale_) * scale_ * pixels;
    const double room = up_room_ns();
    if (fixed >= room) {
        return auto_render_scale_floor;
    }
    const double fits = std::sqrt((room - fixed) / pixels);
    return std::max(auto_render_scale_floor, tenths(static_cast<float>(std::floor(fits * 10.0) / 10.0)));
}

void ScaleController::restart() {
    filled_ = 0;
    since_step_ = 0;
    settling_ = config_.settle_frames;
}

void ScaleController::load_changed() {
    restart();
    full_median_.reset();
    missed_try_.reset();
    floor_paid_nothing_ = false;
    hold_ = 0;
    next_hold_ = config_.no_gain_hold;
    up_wait_ = config_.up_window;
    try_wait_ = config_.try_wait;
    since_up_.reset();
    trying_ = false;
}

float ScaleController::observe(std::chrono::nanoseconds frame_time) {
    if (fixed_) {
        return scale_;
    }
    if (settling_ > 0) {
        --settling_;
        return scale_;
    }
    times_[next_] = frame_time.count();
    next_ = (next_ + 1) % times_.size();
    filled_ = std::min(filled_ + 1, times_.size());
    ++since_step_;
    if (since_up_) {
        ++*since_up_;
        if (*since_up_ >= config_.undone_within) {
            since_up_.reset();
            if (trying_) {
                try_wait_ = config_.try_wait;
                missed_try_.reset();
            }
            trying_ = false;
        }
    }

    if (hold_ > 0) {
        --hold_;
        return scale_;
    }
    // Judged on the floor's second window: the first holds the step's own cost
    // (new images, their first touch).
    if (scale_ == auto_render_scale_floor && since_step_ == 2 * config_.down_window && back_to_full_if_no_gain()) {
        return scale_;
    }
    if (filled_ >= config_.down_window && scale_ > auto_render_scale_floor) {
        const auto needed =
            static_cast<std::size_t>(std::ceil(config_.down_share * static_cast<double>(config_.down_window)));
        if (misses_in_last(config_.down_window) >= std::max<std::size_t>(needed, 1)) {
            float down = std::max(auto_render_scale_floor, tenths(scale_ - render_scale_step));
            if (scale_ == full_render_scale) {
                full_median_ = percentile_of_last(config_.down_window, 0.5);
                // A scale between draws more pixels than the floor with the same
                // up-scale, so where the floor paid nothing they cost more still:
                // the next try goes straight to the floor and judges it again.
                // Where the scales between paid nothing, they are skipped too.
                if (floor_paid_nothing_ || between_paid_nothing_) {
                    down = auto_render_scale_floor;
                }
            } else if (!since_up_ && full_median_) {
                // Drawn scaled, the frames are no faster than at full scale: the
                // up-scale costs what the pixels saved, and a step at a time
                // would walk through scales that cost the same. (A step up
                // being undone goes back where it came from.)
                const double median = percentile_of_last(config_.down_window, 0.5);
                if (median >= config_.gain_needed * *full_median_) {
                    down = std::min(down, scale_that_fits(median));
                    between_paid_nothing_ = down == auto_render_scale_floor;
                }
            }
            step_to(down);
            return scale_;
        }
    }
    const std::size_t up_judged = config_.up_window;
    if (since_step_ >= up_wait_ && filled_ >= up_judged && scale_ < full_render_scale) {
        const float up = std::min(full_render_scale, tenths(scale_ + render_scale_step));
        const double growth = static_cast<double>(up) * up / (static_cast<double>(scale_) * scale_);
        const double p90 = percentile_of_last(up_judged, 0.9);
        const double room = up_room_ns();
        if (p90 * growth <= room) {
            step_to(up);
        } else if (since_step_ >= try_wait_ && p90 <= room) {
            // Past scales between that paid nothing, straight to full scale.
            const bool to_full = scale_ == auto_render_scale_floor && between_paid_nothing_;
            const double floor_median = to_full ? percentile_of_last(up_judged, 0.5) : 0.0;
            if (!to_full || full_scale_may_hold(floor_median)) {
                try_floor_median_ = floor_median;
                step_to(to_full ? full_render_scale : up);
                trying_ = true;
            }
        }
    }
    return scale_;
}

}  // namespace kartovo
