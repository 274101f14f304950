#pragma once

// The network under the protocol: ENet's connections, its reliable and
// unreliable sequenced channels over UDP, and its time-outs. This file owns
// every ENet call; the sessions above see peers, bytes and channels only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/net/messages.hpp"

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;
typedef struct _ENetPacket ENetPacket;

namespace kartovo::net {

// The port a host listens on when none is named.
inline constexpr std::uint16_t default_port = 41700;

// A host as a player names it: a name or dotted address, and a port.
struct Endpoint {
    std::string address;
    std::uint16_t port = default_port;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// "ADDRESS[:PORT]": a host name or IPv4 address (letters, digits, dots and
// hyphens, at most 253 of them) and an optional port from 1 to 65535. The
// reason otherwise, as a sentence fragment for the command line's message.
std::expected<Endpoint, std::string> parse_endpoint(std::string_view text);
// A port from 1 to 65535, in decimal; the reason otherwise.
std::expected<std::uint16_t, std::string> parse_port(std::string_view text);

// A failed network step, in words for the console.
struct NetError {
    std::string what;
    friend bool operator==(const NetError&, const NetError&) = default;
};

// A connected machine. Valid from its connect event until its disconnect
// event has been handled; the sessions key their tables by it.
struct Peer {
    ENetPeer* handle = nullptr;
    friend bool operator==(const Peer&, const Peer&) = default;
};

// "ADDRESS:PORT" of a peer, as the console names it.
std::string address_of(Peer peer);

// A packet as received: its bytes live until the packet is dropped.
class Packet {
public:
    explicit Packet(ENetPacket* packet) : packet_(packet) {}
    Packet(Packet&& other) noexcept;
    Packet& operator=(Packet&& other) noexcept;
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;
    ~Packet();

    std::span<const std::byte> bytes() const;

private:
    ENetPacket* packet_ = nullptr;
};

namespace event {
struct Connected {
    Peer peer;
};
// The peer disconnected, or stopped answering for longer than the time-out.
struct Disconnected {
    Peer peer;
};
struct Received {
    Peer peer;
    Channel channel = Channel::reliable;
    Packet packet;
};
}  // namespace event
using NetEvent = std::variant<event::Connected, event::Disconnected, event::Received>;

// How long a silent peer is kept before it counts as gone: long enough for a
// few lost packets on a slow line, short enough that a crashed machine is
// noticed within a few seconds.
inline constexpr std::chrono::milliseconds peer_time_out{3000};

// How long a reliable message may wait unanswered before its peer counts as
// gone although the peer is heard. Only a peer that takes packets and never
// answers is dropped by it: on a lossy line a few lost tries of one message in
// a row are common, and their waits double.
inline constexpr std::chrono::milliseconds unanswered_time_out{30000};

// How long a peer has been silent, counted only over time this machine was
// listening: after a local stall (a busy frame, a debugger) the peer's answers
// wait unread in the socket, and the stall is not the peer's silence. Times
// are the network library's milliseconds, which wrap.
class SilenceClock {
public:
    // A gap between two polls longer than this is a stall.
    static constexpr std::uint32_t stall_ms = 500;

    explicit SilenceClock(std::uint32_t now) : last_listened_(now), listening_since_(now) {}
    // This machine listened (polled) from `from` to `to`.
    void listened(std::uint32_t from, std::uint32_t to);
    // Milliseconds of silence at `now` for a peer last heard at `last_heard`.
    std::uint32_t silence(std::uint32_t now, std::uint32_t last_heard) const;

private:
    std::uint32_t last_listened_;
    std::uint32_t listening_since_;
};

// One ENet host: the listening side of a race's host, or a joining machine's
// single connection. Main thread only; move-only.
class Transport {
public:
    // Listens on `port` of every local address for up to `max_peers` machines.
    // Packets above `max_message_size` are refused by ENet before they are
    // assembled. On failure nothing is left open.
    static std::expected<Transport, NetError> listen(std::uint16_t port, std::size_t max_peers);
    // Resolves `endpoint` and connects to it, waiting at most `time_out`. On
    // failure nothing is left open.
    static std::expected<Transport, NetError> connect(const Endpoint& endpoint, std::chrono::milliseconds time_out);

    Transport(Transport&& other) noexcept;
    Transport& operator=(Transport&& other) noexcept;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;
    // Disconnects every peer at once (they notice at their next receive, or
    // by time-out) and closes the socket.
    ~Transport();

    // The next event without waiting; or, with `wait`, waiting at most that long.
    std::optional<NetEvent> poll(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    // Queues `bytes` to `peer` on `channel`; they leave at the next poll or
    // flush. A peer that is gone drops them.
    void send(Peer peer, std::span<const std::byte> bytes, Channel channel);
    // Sends what is queued now.
    void flush();
    // Asks `peer` to disconnect once what is queued for it has been sent; its
    // disconnect event follows.
    void disconnect(Peer peer);
    // Disconnects `peer` politely and sends the notice before returning.
    void disconnect_now(Peer peer);
    // The one peer of a connecting transport.
    Peer server() const { return server_; }
    // The local UDP port (useful after listening on port 0).
    std::uint16_t port() const;
    // Bytes of ENet datagrams (its own headers included, UDP and IP headers
    // not) sent and received since the transport opened.
    std::uint64_t bytes_sent() const;
    std::uint64_t bytes_received() const;

private:
    explicit Transport(ENetHost* host);

    // A connected peer silent for `peer_time_out`, reset and reported gone.
    std::optional<NetEvent> drop_silent_peer();
    std::size_t index_of(const ENetPeer* peer) const;

    ENetHost* host_ = nullptr;
    Peer server_;
    SilenceClock clock_;
    // When each peer slot last delivered a packet (acknowledgements are the
    // library's own `lastReceiveTime`).
    std::vector<std::uint32_t> heard_;
};

}  // namespace kartovo::net
