// Machines that stop answering without a word, as a crashed machine or a cut
// cable does: the relay between them is removed mid-stream, so nothing more
// arrives either way.

#include "src/net/transport.hpp"

#include "tests/net/lossy_relay.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <thread>
#include <variant>

namespace kartovo::net {
namespace {

using namespace std::chrono_literals;
using test_support::LinkShape;
using test_support::LossyRelay;
using Clock = std::chrono::steady_clock;

// Whether a poll's event is a disconnection.
bool gone(std::optional<NetEvent> event) {
    return event && std::holds_alternative<event::Disconnected>(*event);
}

// A host and one joined machine connected through a relay of `shape`.
struct Link {
    Transport host = Transport::listen(0, 4).value();
    std::optional<LossyRelay> relay;
    std::optional<Transport> guest;
    std::optional<Peer> guest_peer;
    // Whether either side has counted the other gone.
    bool host_lost = false;
    bool guest_lost = false;

    explicit Link(LinkShape shape) {
        relay.emplace(host.port(), shape);
        std::atomic<bool> connecting = true;
        std::thread host_side([&] {
            for (const Clock::time_point end = Clock::now() + 3s; connecting && Clock::now() < end;) {
                host_reads(1ms);
            }
        });
        std::expected<Transport, NetError> connected = Transport::connect({"127.0.0.1", relay->port()}, 2s);
        connecting = false;
        host_side.join();
        if (connected) {
            guest.emplace(std::move(*connected));
        } else {
            ADD_FAILURE() << connected.error().what;
        }
    }

    // Reads everything that reached the host; the joined machine is the one
    // that connects.
    void host_reads(std::chrono::milliseconds wait) {
        while (std::optional<NetEvent> event = host.poll(wait)) {
            if (const auto* connected = std::get_if<event::Connected>(&*event)) {
                guest_peer = connected->peer;
            }
            host_lost = host_lost || gone(std::move(event));
        }
    }

    // A race's traffic for `how_long`: states one way, inputs the other, a
    // frame at 60 Hz apart.
    void race_traffic(Clock::duration how_long) {
        const std::array<std::byte, 64> bytes{};
        for (const Clock::time_point end = Clock::now() + how_long; Clock::now() < end;) {
            host_reads(0ms);
            if (guest_peer) {
                host.send(*guest_peer, bytes, Channel::unreliable_sequenced);
            }
            guest->send(guest->server(), bytes, Channel::unreliable_sequenced);
            while (std::optional<NetEvent> event = guest->poll()) {
                guest_lost = guest_lost || gone(std::move(event));
            }
            std::this_thread::sleep_for(16ms);
        }
    }
};

TEST(TransportTimeOut, BothSidesOfALinkThatFallsSilentCountTheOtherGoneAfterThePeerTimeOut) {
    // A delay makes the library's resend waits long; its own time-out would
    // come much later still (at `unanswered_time_out`).
    Link link(LinkShape{.delay = 50ms, .loss = 0.0, .seed = 1});
    ASSERT_TRUE(link.guest.has_value());
    Transport& host = link.host;
    std::optional<Transport>& guest = link.guest;
    link.race_traffic(1500ms);
    ASSERT_TRUE(link.guest_peer.has_value());

    link.relay.reset();
    const Clock::time_point cut = Clock::now();
    std::optional<Clock::duration> host_noticed;
    std::optional<Clock::duration> guest_noticed;
    while ((!host_noticed || !guest_noticed) && Clock::now() - cut < 10s) {
        if (!host_noticed && gone(host.poll())) {
            host_noticed = Clock::now() - cut;
        }
        if (!guest_noticed && gone(guest->poll())) {
            guest_noticed = Clock::now() - cut;
        }
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(host_noticed && guest_noticed) << "not noticed within 10 s";
    // The last packets were on their way when the link went: up to one delay
    // of silence had passed at the cut.
    const auto earliest = peer_time_out - 100ms;
    const auto latest = peer_time_out + 750ms;
    for (const auto& [side, noticed] :
         {std::pair{"host", *host_noticed}, std::pair{"joined machine", *guest_noticed}}) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(noticed);
        EXPECT_GE(ms, earliest) << side << " noticed after " << ms.count() << " ms";
        EXPECT_LE(ms, latest) << side << " noticed after " << ms.count() << " ms";
    }
    EXPECT_EQ(guest->server(), Peer{}) << "a joined machine whose host is gone has no server";
}

// A line that loses three datagrams in ten each way once the machines are
// connected: the tries of a reliable message (the library's pings among them)
// are often lost several times in a row, while the race's packets, sent every
// frame, keep coming. Neither side is silent, and neither counts the other gone.
TEST(TransportTimeOut, ALossyLineKeepsBothSidesConnectedWhileTheyHearEachOther) {
    Link link(LinkShape{.delay = 50ms, .loss = 0.0, .seed = 7});
    ASSERT_TRUE(link.guest.has_value());
    link.race_traffic(500ms);
    link.relay->set_loss(0.3);
    link.race_traffic(12s);
    EXPECT_FALSE(link.host_lost);
    EXPECT_FALSE(link.guest_lost);
    EXPECT_NE(link.guest->server(), Peer{});
}

}  // namespace
}  // namespace kartovo::net
