// What a frame draws is the per-frame data written for it. Every frame writes a
// new colour through the buffer manager; the command buffer of each swapchain
// image copies the colour buffer its binding slot reads into a read-back buffer of
// that image. When an image comes up again (its last submission done), what it
// read last time is compared with the colour of the frame that drew it. Through
// plain frames, swapchain rebuilds (the frame slots start over), a window dragged
// to a new size every frame, and images handed out of order.

#include "engine/hla/buffer/buffer.hpp"
#include "engine/hla/buffer/content.hpp"
#include "engine/hla/buffer/update/mirror.hpp"
#include "engine/hla/buffer/update/updater.hpp"
#include "engine/hla/memory.hpp"
#include "engine/hla/present.hpp"
#include "engine/hla/rw.hpp"
#include "engine/lla/memory.hpp"
#include "engine/lla/recording.hpp"
#include "engine/lla/sync.hpp"
#include "tests/hla/display_presenter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hla {
namespace {

struct Colour {
    std::array<float, 4> rgba;
    friend bool operator==(const Colour&, const Colour&) = default;
};

Colour colour_of(int frame) {
    const auto f = static_cast<float>(frame);
    return Colour{{f, 2.0f * f + 1.0f, -f, 0.5f}};
}

std::string debug_text(const Colour& colour) {
    return std::to_string(colour.rgba[0]) + ", " + std::to_string(colour.rgba[1]) + ", " +
           std::to_string(colour.rgba[2]) + ", " + std::to_string(colour.rgba[3]);
}

// Transfer source: the command buffers copy it rather than bind it. Which buffer
// of the list an image uses follows the bindings' rule all the same.
using Updater = MirrorUpdater<SingleItem<Colour>, T, HvHc>;

struct ReadBackArtifact {
    PerImageCommandBuffers command_buffers;
    // Per swapchain image, host-visible: what its command buffer read.
    std::vector<std::shared_ptr<lla::DeviceMemory>> read_back;
};

// Per swapchain image: copy the colour the image's binding slot holds into the
// image's read-back buffer, make it visible to the host, and clear the image so
// that it can be presented.
struct ReadBackFrames {
    using Artifact = std::expected<std::shared_ptr<const ReadBackArtifact>, PresentError>;
    using DynState = artifact::NoDynState;

    artifact::ArtifactPromise<Presenter> presenter;
    artifact::ArtifactPromise<test::ClearFrames::Views> views;
    artifact::ArtifactPromise<Allocator> allocator;
    artifact::ArtifactPromise<Updater::Buffer> colours;

    Artifact build(artifact::ArtifactResolver<ReadBackFrames>& resolver) const {
        const Presenter::Artifact& built = resolver.resolve_ref(presenter);
        if (!built) {
            return std::unexpected(PresentError(built.error()));
        }
        const auto& built_views = resolver.resolve_ref(views);
        if (!built_views) {
            return std::unexpected(PresentError(built_views.error()));
        }
        const Updater::Buffer::Artifact& built_colours = resolver.resolve_ref(colours);
        if (!built_colours) {
            return std::unexpected(PresentError(built_colours.error()));
        }
        auto resolved = resolve_allocator(resolver, allocator);
        if (!resolved) {
            return std::unexpected(PresentError(resolved.error()));
        }
        const PresenterArtifact& target = **built;
        const ReadWrite<std::shared_ptr<BufferArtifact>> slots(*built_colours);

        ReadBackArtifact read_back;
        std::vector<std::shared_ptr<lla::Buffer>> buffers;
        for (std::size_t image = 0; image < target.n_images(); ++image) {
            auto created = detail::create_raw_buffer(target.gpu->device, sizeof(Colour),
                                                     VK_BUFFER_USAGE_TRANSFER_DST_BIT, HvHc::flags(),
                                                     *resolved->state);
            if (!created) {
                return std::unexpected(PresentError(created.error()));
            }
            buffers.push_back(created->buffer);
            read_back.read_back.push_back(created->memory);
        }
        VkMemoryBarrier to_host{};
        to_host.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        to_host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        to_host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        auto recorded = test::record_clears(
            target, *built_views, VkClearColorValue{{0.0f, 0.0f, 0.0f, 1.0f}},
            [&](lla::BaseRecorder&& recorder, std::uint32_t image) {
                return std::move(recorder)
                    .copy_buffer(slots.get_readable(image)->buffer, buffers[image], {VkBufferCopy{0, 0, sizeof(Colour)}})
                    .pipeline_barrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, {to_host}, {}, {});
            });
        if (!recorded) {
            return std::unexpected(PresentError(recorded.error()));
        }
        read_back.command_buffers = std::move(*recorded);
        return std::make_shared<const ReadBackArtifact>(std::move(read_back));
    }
};

Colour read_colour(const std::shared_ptr<lla::DeviceMemory>& memory) {
    auto mapped = lla::map<Colour>(memory, 0, 1);
    if (!mapped) {
        ADD_FAILURE() << debug_string(mapped.error());
        return Colour{};
    }
    return (*mapped)[0];
}

// Hands the swapchain's images out in another order than the driver's. It keeps
// up to two images acquired and hands out the newer and the older one by turns.
// Each real acquire signals a semaphore of its own; handing an image out passes
// that signal on to the frame's semaphore through a submission that waits for it.
class ShufflingAcquire {
public:
    explicit ShufflingAcquire(const PresenterArtifact& target) : queue_(target.graphics_queue) {
        const std::shared_ptr<lla::Device>& device = target.gpu->device;
        for (int i = 0; i < 4; ++i) {
            auto semaphore = lla::Semaphore::create(device);
            auto fence =
                lla::Fence::create(device, lla::FenceCreateInfo::builder().flags(VK_FENCE_CREATE_SIGNALED_BIT).build());
            if (!semaphore || !fence) {
                ADD_FAILURE() << "no semaphore or fence";
                return;
            }
            links_.push_back(Link{std::move(*semaphore), std::move(*fence), false});
        }
    }

    std::expected<lla::AcquireResult, lla::AcquireNextImageError> operator()(
        const lla::Swapchain& swapchain, const std::shared_ptr<lla::Semaphore>& semaphore) {
        while (held_.size() < 2) {
            Link& link = free_link();
            // Beyond the images the swapchain guarantees, an acquire must not wait
            // for ever.
            std::optional<std::uint64_t> timeout;
            if (!held_.empty()) {
                timeout = 1'000'000'000;
            }
            auto acquired = swapchain.acquire_next_image(timeout, link.acquired, nullptr);
            if (!acquired) {
                return acquired;
            }
            const auto image = acquired->image_index();
            if (!image) {
                break;
            }
            link.held = true;
            held_.push_back(Held{*image, &link});
        }
        const bool newer = held_.size() == 2 && handed_out.size() % 2 == 0;
        const Held chosen = newer ? held_.back() : held_.front();
        held_.erase(newer ? held_.end() - 1 : held_.begin());
        pass_on(*chosen.link, semaphore);
        handed_out.push_back(chosen.image);
        return lla::AcquireResult(lla::AcquireResult::Optimal{chosen.image});
    }

    // Consumes the signals of the images still kept, which stay acquired until
    // their swapchain goes.
    void finish() {
        for (const Held& held : held_) {
            pass_on(*held.link, nullptr);
        }
        held_.clear();
        for (const Link& link : links_) {
            EXPECT_TRUE(link.handed->wait());
        }
    }

    std::vector<std::uint32_t> handed_out;

private:
    struct Link {
        std::shared_ptr<lla::Semaphore> acquired;
        // Signalled when the submission that waited for `acquired` is done.
        std::shared_ptr<lla::Fence> handed;
        bool held;
    };
    struct Held {
        std::uint32_t image;
        Link* link;
    };

    Link& free_link() {
        for (Link& link : links_) {
            if (!link.held) {
                EXPECT_TRUE(link.handed->wait());
                return link;
            }
        }
        ADD_FAILURE() << "every link is held";
        std::abort();
    }

    void pass_on(Link& link, const std::shared_ptr<lla::Semaphore>& semaphore) {
        std::vector<std::shared_ptr<lla::Semaphore>> signalled;
        if (semaphore) {
            signalled.push_back(semaphore);
        }
        EXPECT_TRUE(link.handed->reset());
        EXPECT_TRUE(queue_.submit({lla::SubmitInfo::builder()
                                       .wait_semaphore_infos({lla::WaitSemaphoreInfo::builder()
                                                                  .semaphore(link.acquired)
                                                                  .stages(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT)
                                                                  .build()})
                                       .signal_semaphores(std::move(signalled))
                                       .command_buffers({})
                                       .build()},
                                   link.handed));
        link.held = false;
    }

    lla::Queue queue_;
    std::vector<Link> links_;
    std::vector<Held> held_;
};

class GpuDisplayFrameData : public test::PresenterTest {
protected:
    using Handle = Updater::Handle;

    void SetUp() override {
        PresenterTest::SetUp();
        const auto allocator = Allocator::create(cache(), gpu(), DefaultAllocatorState::create());
        manager_.emplace(BufferManager::create(allocator, presenter()));
        auto [id, colours] = Updater::create(cache(), *manager_, SingleItem<Colour>(colour_of(-1)));
        id_ = id;
        read_back_.emplace(artifact::ArtifactPromise<ReadBackFrames>::create(
            ReadBackFrames{presenter(), test::ClearFrames::Views::create(builders().images), allocator, colours}));
    }
    void TearDown() override {
        pending_.clear();
        read_back_.reset();
        manager_.reset();
        PresenterTest::TearDown();
    }

    // One frame that writes the colour of `frame`; through `acquire` when given.
    void run_frame(int frame, const detail::AcquireImage* acquire = nullptr) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        manager_->access<Handle>(cache(), id_).value() = colour_of(frame);
        const auto applied = manager_->apply(cache());
        ASSERT_TRUE(applied) << debug_string(applied.error());

        const FrameUpdate note = [&](artifact::ArtifactCache& frame_cache,
                                     std::uint32_t image) -> std::expected<void, PresentError> {
            // The image's last submission is done by now: what it read is final.
            check_pending(image);
            const auto& built = frame_cache.get_ref(*read_back_);
            EXPECT_TRUE(built.has_value());
            if (built) {
                pending_[image] = Pending{frame, (*built)->read_back.at(image)};
            }
            ++drawn_;
            return {};
        };
        const std::array updates{manager_->frame_update(), note};
        const std::vector<DrawSource> frame_sources{DrawSource::of(*read_back_)};
        const auto presented = acquire != nullptr
                                   ? detail::present_frame(cache(), presenter(), frame_sources, *acquire, updates)
                                   : presenter().present(cache(), frame_sources, updates);
        ASSERT_TRUE(presented) << debug_string(presented.error());
    }

    // Checks what the frames not checked yet read, once the device is idle; gives
    // the number of frames drawn and checked.
    int finish() {
        EXPECT_TRUE(built_presenter().gpu->device->wait_idle());
        while (!pending_.empty()) {
            check_pending(pending_.begin()->first);
        }
        EXPECT_EQ(checked_, drawn_);
        return checked_;
    }

private:
    struct Pending {
        int frame;
        std::shared_ptr<lla::DeviceMemory> read_back;
    };

    void check_pending(std::uint32_t image) {
        const auto found = pending_.find(image);
        if (found == pending_.end()) {
            return;
        }
        const Colour read = read_colour(found->second.read_back);
        EXPECT_EQ(read, colour_of(found->second.frame))
            << "frame " << found->second.frame << " (image " << image << ") read " << debug_text(read);
        ++checked_;
        pending_.erase(found);
    }

    std::optional<BufferManager> manager_;
    std::uint64_t id_ = 0;
    std::optional<artifact::ArtifactPromise<ReadBackFrames>> read_back_;
    // By image: the last frame that drew it and what it read, not checked yet.
    std::map<std::uint32_t, Pending> pending_;
    int drawn_ = 0;
    int checked_ = 0;
};

TEST_F(GpuDisplayFrameData, EachFrameReadsTheColourWrittenForIt) {
    for (int frame = 0; frame < 30; ++frame) {
        run_frame(frame);
    }
    EXPECT_EQ(finish(), 30);
}

TEST_F(GpuDisplayFrameData, ThroughSwapchainRebuildsThatStartTheFrameSlotsOver) {
    int frame = 0;
    for (const int period : {1, 2, 5}) {
        SCOPED_TRACE("a rebuild every " + std::to_string(period) + " frames");
        for (int i = 0; i < 10; ++i, ++frame) {
            if (i % period == 0) {
                // As the swapchain-recreation key does.
                cache().invalidate(presenter());
            }
            run_frame(frame);
        }
    }
    EXPECT_EQ(finish(), frame);
}

TEST_F(GpuDisplayFrameData, WhileTheWindowIsDraggedToANewSizeEveryFrame) {
    for (int frame = 0; frame < 16; ++frame) {
        ASSERT_TRUE(window().resize(width + 8 * static_cast<std::uint32_t>(frame), height + 4 * static_cast<std::uint32_t>(frame % 3)));
        run_frame(frame);
        EXPECT_EQ(built_presenter().extent.width, width + 8 * static_cast<std::uint32_t>(frame));
    }
    EXPECT_EQ(finish(), 16);
}

TEST_F(GpuDisplayFrameData, WithImagesHandedOutOfOrder) {
    run_frame(0);
    ShufflingAcquire shuffle(built_presenter());
    const detail::AcquireImage acquire = [&](const lla::Swapchain& swapchain,
                                             const std::shared_ptr<lla::Semaphore>& semaphore) {
        return shuffle(swapchain, semaphore);
    };
    for (int frame = 1; frame < 30; ++frame) {
        run_frame(frame, &acquire);
    }
    EXPECT_EQ(finish(), 30);
    shuffle.finish();

    // Not the driver's rotation: some image came back before the one after it.
    const std::vector<std::uint32_t>& order = shuffle.handed_out;
    const std::size_t n = built_presenter().n_images();
    bool out_of_order = false;
    for (std::size_t i = 1; i < order.size(); ++i) {
        out_of_order = out_of_order || order[i] != (order[i - 1] + 1) % n;
    }
    EXPECT_TRUE(out_of_order);
}

}  // namespace
}  // namespace hla
