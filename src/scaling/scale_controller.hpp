#pragma once

// The render scale's choice, as plain data: frame times in, a scale out. A
// fixed scale stays as asked; an automatic one follows the measured time of
// recent frames to hold the frame limit. It steps down while too many frames
// miss their slot and back up once the frames would still fit at the larger
// scale with room to spare; between the two there is a band where it stays, and
// after each step it waits for a full window of frames at the new scale, so it
// never changes from one frame to the next. A step up that is soon undone makes
// the next one wait twice as long: a load that fits just between two steps does
// not make it swing between them. Where the prediction of a step up says no but
// the frames have room, the step is tried now and then, less often after each
// undone try. Drawing scaled has a cost of its own (the up-scale of every pixel
// of the window): a step down whose frames still miss and are no faster than at
// full scale goes straight to the scale that this cost leaves room for (the
// floor if none); from then on, steps skip the scales between (down from full
// scale to the floor, tries up from the floor to full scale). Where even the
// floor is no faster than the full scale was, scaling does not pay, and it goes
// back to full scale and stays there for a while, longer each time; its next
// try goes straight to the floor. A try straight to full scale that missed is
// not made again until the floor's time says the load has lightened enough for
// it to hold. A rebuilt picture (a join, a new swapchain) starts its window
// over, after a few frames that pay for the rebuild: start-up and join hitches
// say nothing of the scale. Other views (a join, a new race) are another load:
// what full scale's time was before says nothing of theirs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kartovo {

// The scales of the automatic choice: 1, 0.9, 0.8, ... down to the floor.
inline constexpr float full_render_scale = 1.0f;
inline constexpr float render_scale_step = 0.1f;
// Half the window's size on each side: below it the picture falls apart.
inline constexpr float auto_render_scale_floor = 0.5f;
// The automatic choice's first step down from full scale, as it steps to it
// (the same float): drawing at it makes the scaled images at their largest.
inline constexpr float first_render_scale_below_full = 0.9f;
// What a fixed scale may be.
inline constexpr float min_render_scale = 0.25f;

struct ScaleControllerConfig {
    // The frames judged for a step down, and the share of them (rounded up) that
    // must have missed their slot.
    std::size_t down_window = 30;
    double down_share = 0.2;
    // The frames judged for a step up (at 60 Hz, one and a half seconds), and the
    // room to leave: the 90th percentile of their times, grown by the ratio of
    // pixels at the next scale, must be within this share of the slot.
    std::size_t up_window = 90;
    double up_room = 0.85;
    // A step up undone within this many frames doubles the wait before the next,
    // up to `max_up_wait` frames.
    std::size_t undone_within = 180;
    std::size_t max_up_wait = 720;
    // The prediction grows the whole frame time with the pixels, the up-scale's
    // own cost included, so where that cost is large it keeps the scale below
    // what would fit: left at the floor by a load that has gone, it would stay
    // there. With the frames at a scale within `up_room` of the slot for this
    // many frames, a step up is tried anyway; a try that is undone doubles the
    // wait for the next, up to `max_try_wait`; one that holds sets it back.
    std::size_t try_wait = 600;
    std::size_t max_try_wait = 7200;
    // The second window at the floor (the first after the step has settled), if
    // its median time is not below this share of the full scale's median (over
    // the window before the first step down), goes back to full scale. It stays
    // there, missing or not, for `no_gain_hold` frames, twice that after the
    // next such return, up to `max_no_gain_hold`. A window that steps down
    // from a scale between (not a step up undone), with its median not below
    // that share, steps straight to `scale_that_fits`.
    double gain_needed = 0.95;
    std::size_t no_gain_hold = 600;
    std::size_t max_no_gain_hold = 7200;
    // Frames after a restart (a rebuilt picture) that are not judged: the
    // rebuild's own cost (new images first touched, the driver's first draws,
    // what starts with the game) lands in them.
    std::size_t settle_frames = 15;
};

class ScaleController {
public:
    // Always `scale` (0.25 to 1).
    static ScaleController fixed(float scale);
    // Holds frames within `slot` (the frame limit's period; none: no limit, and
    // so nothing to hold: full scale), from full scale, never below the floor.
    static ScaleController automatic(std::optional<std::chrono::nanoseconds> slot,
                                     ScaleControllerConfig config = {});

    // The scale frames are drawn at now.
    float scale() const { return scale_; }
    bool is_fixed() const { return fixed_; }

    // Takes the measured time of one frame drawn at `scale()`; the scale for the
    // frames after it. Allocates nothing.
    float observe(std::chrono::nanoseconds frame_time);
    // The picture was rebuilt (a player joined or left, a new swapchain, a new
    // recording): the frames so far drew another picture, and the next few pay
    // for the rebuild. The window starts over after them; the scale stays.
    void restart();
    // What is drawn changed (a player joined or left, a new race): a restart,
    // and what was learnt of the load before, full scale's time above all, is
    // forgotten, so that the floor is not judged against full scale's time of
    // other views, nor held at full scale for a load that has gone. What was
    // learnt of the scales between (their up-scale costs more than their
    // pixels save) stays: that is the up-scale's, not the views'.
    void load_changed();

private:
    ScaleController(bool fixed, float scale, std::chrono::nanoseconds slot, ScaleControllerConfig config);

    void step_to(float scale);
    // At the floor with a window of times to judge: back to full scale (and
    // true) if the floor is no faster than the full scale was.
    bool back_to_full_if_no_gain();
    // The largest scale (a tenth, at least the floor) whose frames would fit
    // the room of a step up, if the `median` time at this scale were a fixed
    // cost (the up-scale's) and the views' pixels, which take the full scale's
    // median at full size and shrink with the scale.
    float scale_that_fits(double median) const;
    // The time a frame may take and leave the room of a step up.
    double up_room_ns() const;
    // Whether a try straight to full scale, from the floor's median time
    // `floor_median` now, may hold: not where the last such try missed and the
    // floor is not enough faster than it was then.
    bool full_scale_may_hold(double floor_median) const;
    // Of the times of the last `n` frames (n ≤ filled), the one `share` of them
    // are at or below.
    double percentile_of_last(std::size_t n, double share);
    std::size_t misses_in_last(std::size_t n) const;
    std::int64_t at_back(std::size_t k) const;

    bool fixed_;
    float scale_;
    std::chrono::nanoseconds slot_;
    ScaleControllerConfig config_;
    // A ring of the last frame times since the last step, and room to sort them:
    // both made at creation.
    std::vector<std::int64_t> times_;
    std::vector<std::int64_t> scratch_;
    std::size_t next_ = 0;
    std::size_t filled_ = 0;
    std::size_t since_step_ = 0;
    // Frames still to pass unjudged after a restart.
    std::size_t settling_ = 0;
    std::size_t up_wait_;
    // Frames since the last step up, while it may still be undone.
    std::optional<std::size_t> since_up_;
    // That step up was a try against the prediction.
    bool trying_ = false;
    std::size_t try_wait_;
    // The median time at full scale over the window before the last step down
    // from it.
    std::optional<double> full_median_;
    // The floor's last judgement found it no faster than full scale.
    bool floor_paid_nothing_ = false;
    // A window at a scale between was no faster than full scale and no scale
    // between would fit: their up-scale costs more than their pixels save (a
    // linear filter, where the floor's is a cheaper nearest one). Steps skip
    // them: down from full scale to the floor, and tries up from the floor to
    // full scale.
    bool between_paid_nothing_ = false;
    // The floor's median time before the last try straight to full scale.
    double try_floor_median_ = 0.0;
    // An undone try straight to full scale: full scale's median time then, and
    // the floor's before it. Until a try holds, full scale's time is taken to
    // change with the floor's, and a try that would miss again is not made.
    struct MissedTry {
        double full_median;
        double floor_median;
    };
    std::optional<MissedTry> missed_try_;
    // Frames left to stay at full scale, and the next such stay's length.
    std::size_t hold_ = 0;
    std::size_t next_hold_;
};

}  // namespace kartovo
