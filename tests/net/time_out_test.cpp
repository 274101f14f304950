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

TEST(TransportTimeOut, BothSidesOfALinkThatFallsSilentCountTheOtherGoneAfterThePeerTimeOut) {
    Transport host = Transport::listen(0, 4).value();
    std::optional<LossyRelay> relay;
    // A delay makes the library's own resend waits long, so that its own
    // time-out would come over a second late (4.1 to 4.2 s here).
    relay.emplace(host.port(), LinkShape{.delay = 50ms, .loss = 0.0, .seed = 1});

    std::optional<Peer> guest_peer;
    // Reads everything that reached the host; the joined machine is the one
    // that connects.
    const auto host_reads = [&](std::chrono::milliseconds wait) {
        while (std::optional<NetEvent> event = host.poll(wait)) {
            if (const auto* connected = std::get_if<event::Connected>(&*event)) {
                guest_peer = connected->peer;
            }
        }
    };
    std::atomic<bool> connecting = true;
    std::thread host_side([&] {
        for (const Clock::time_point end = Clock::now() + 3s; connecting && Clock::now() < end;) {
            host_reads(1ms);
        }
    });
    std::expected<Transport, NetError> guest = Transport::connect({"127.0.0.1", relay->port()}, 2s);
    connecting = false;
    host_side.join();
    ASSERT_TRUE(guest.has_value()) << guest.error().what;

    // A race's traffic for a second and a half: states one way, inputs the other.
    const std::array<std::byte, 64> bytes{};
    for (const Clock::time_point end = Clock::now() + 1500ms; Clock::now() < end;) {
        host_reads(0ms);
        if (guest_peer) {
            host.send(*guest_peer, bytes, Channel::unreliable_sequenced);
        }
        guest->send(guest->server(), bytes, Channel::unreliable_sequenced);
        while (guest->poll()) {
        }
        std::this_thread::sleep_for(16ms);
    }
    ASSERT_TRUE(guest_peer.has_value());

    relay.reset();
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

}  // namespace
}  // namespace kartovo::net
