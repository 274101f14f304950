/*
 * Runs one ENet host over UDP, either listening for peers or connected to a single server, and
 * turns the library's events into `NetEvent` values. Both factories start the library, open the
 * host and hand it to a `Transport`, which owns it from then on. The caller then drives everything
 * through `poll`: it services the socket, stamps the slot of the peer that was heard and, once no
 * event is waiting, looks for a peer that has been silent too long. Times are ENet's wrapping
 * milliseconds, so they are compared through `elapsed` and `later`.
 */
#include "src/net/transport.hpp"

#include <enet/enet.h>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

namespace kartovo::net {

namespace {

// ENet's global state, started once for the process and ended at exit.
bool enet_ready() {
    // The result is kept for the whole process, so a failed start is not tried again.
    static const bool ready = [] {
        if (enet_initialize() != 0) {
            return false;
        }
        // Registered only after a successful start, so the shutdown never runs without one.
        std::atexit(enet_deinitialize);
        return true;
    }();
    return ready;
}

// Channel numbers are the `Channel` values.
constexpr std::size_t channel_count = 2;

// The library's own time-out counts from a reliable message's first unanswered
// try, whatever else the peer sends: as short as `peer_time_out`, it would drop
// machines that are plainly there whenever three or four tries in a row are
// lost. Silence is counted in `drop_silent_peer`; the library keeps only the
// long bound.
void set_time_out(ENetPeer* peer) {
    const auto limit = static_cast<enet_uint32>(unanswered_time_out.count());
    // Zero keeps ENet's default retry limit. With the minimum and maximum equal, that limit cannot
    // bring the drop forward: it comes at 30000 ms either way.
    enet_peer_timeout(peer, 0, limit, limit);
}

// Milliseconds from `then` to `now` on the library's wrapping clock; a `then`
// after `now` is no time at all.
std::uint32_t elapsed(std::uint32_t now, std::uint32_t then) {
    // Unsigned subtraction carries across the wrap: `now` 5 and `then` 4294967290 give 11. A
    // `then` of 12 with `now` 10 gives 4294967294, which lies in the upper half of the range and
    // so counts as 0.
    const std::uint32_t difference = now - then;
    return difference < (1u << 31) ? difference : 0;
}

// Plain `std::max` would pick the wrong time across a wrap: of 5 and 4294967290, the later is 5.
std::uint32_t later(std::uint32_t a, std::uint32_t b) { return elapsed(a, b) > 0 ? a : b; }

std::string dotted(const ENetAddress& address) {
    std::array<char, INET_ADDRSTRLEN> text{};
    if (enet_address_get_host_ip(&address, text.data(), text.size()) != 0) {
        return "?";
    }
    return text.data();
}

}  // namespace

std::expected<std::uint16_t, std::string> parse_port(std::string_view text) {
    // At most five digits and nothing else reach `std::stoul`, so it sees no sign or space and
    // cannot throw; the largest value is 99999. Leading zeros pass: "00080" is port 80.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::unexpected("a port is a number from 1 to 65535, not \"" + std::string(text) + "\"");
    }
    const unsigned long value = std::stoul(std::string(text));
    if (value < 1 || value > 65535) {
        return std::unexpected("a port is a number from 1 to 65535, not " + std::string(text));
    }
    return static_cast<std::uint16_t>(value);
}

std::expected<Endpoint, std::string> parse_endpoint(std::string_view text) {
    Endpoint endpoint;
    std::string_view address = text;
    // The split is at the last colon, so "a:b:80" leaves "a:b", which the character check below
    // refuses. Without a colon the default port stays; with nothing after it, `parse_port` fails
    // on the empty text.
    if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        address = text.substr(0, colon);
        std::expected<std::uint16_t, std::string> port = parse_port(text.substr(colon + 1));
        if (!port) {
            return std::unexpected(port.error());
        }
        endpoint.port = *port;
    }
    // Only what a host name or dotted address can hold: nothing that a
    // resolver, a shell or a console could read as more than a name.
    constexpr std::string_view allowed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-";
    if (address.empty() || address.size() > 253 || address.find_first_not_of(allowed) != std::string_view::npos ||
        address.front() == '-' || address.front() == '.') {
        return std::unexpected("an address is a host name or an IPv4 address, optionally followed by :PORT, not \"" +
                               std::string(text) + "\"");
    }
    endpoint.address = address;
    return endpoint;
}

std::string address_of(Peer peer) {
    if (peer.handle == nullptr) {
        return "?";
    }
    return dotted(peer.handle->address) + ":" + std::to_string(peer.handle->address.port);
}

// The gap runs from the end of the last listening period to the start of this one, so time spent
// waiting inside a poll is not a stall. If the last period ended at 1000 and this one starts at
// 1600, the gap of 600 exceeds 500 and silence is counted afresh from 1600.
void SilenceClock::listened(std::uint32_t from, std::uint32_t to) {
    if (elapsed(from, last_listened_) > stall_ms) {
        listening_since_ = from;
    }
    last_listened_ = later(to, last_listened_);
}

// The smaller count wins, so a stall cannot be charged to the peer. Last heard at 1000, listening
// again since 5000 and now at 6000, the peer has been silent for 1000 ms, not 5000.
std::uint32_t SilenceClock::silence(std::uint32_t now, std::uint32_t last_heard) const {
    return std::min(elapsed(now, last_heard), elapsed(now, listening_since_));
}

// The source is left null, so exactly one `Packet` destroys the ENet packet.
Packet::Packet(Packet&& other) noexcept : packet_(std::exchange(other.packet_, nullptr)) {}

Packet& Packet::operator=(Packet&& other) noexcept {
    if (this != &other) {
        if (packet_ != nullptr) {
            enet_packet_destroy(packet_);
        }
        packet_ = std::exchange(other.packet_, nullptr);
    }
    return *this;
}

Packet::~Packet() {
    if (packet_ != nullptr) {
        enet_packet_destroy(packet_);
    }
}

std::span<const std::byte> Packet::bytes() const {
    if (packet_ == nullptr) {
        return {};
    }
    return {reinterpret_cast<const std::byte*>(packet_->data), packet_->dataLength};
}

std::expected<Transport, NetError> Transport::listen(std::uint16_t port, std::size_t max_peers) {
    if (!enet_ready()) {
        return std::unexpected(NetError{"the network library did not start"});
    }
    ENetAddress address{};
    address.host = ENET_HOST_ANY;
    address.port = port;
    // The zeros leave incoming and outgoing bandwidth unlimited.
    ENetHost* host = enet_host_create(&address, max_peers, channel_count, 0, 0);
    if (host == nullptr) {
        return std::unexpected(NetError{"cannot open UDP port " + std::to_string(port) + " (is it in use?)"});
    }
    host->maximumPacketSize = max_message_size;
    // What one peer may keep queued while its packets are being assembled: a
    // few of the largest messages, not the library's 32 MiB.
    host->maximumWaitingData = 4 * max_message_size;
    return Transport(host);
}

std::expected<Transport, NetError> Transport::connect(const Endpoint& endpoint, std::chrono::milliseconds time_out) {
    if (!enet_ready()) {
        return std::unexpected(NetError{"the network library did not start"});
    }
    ENetAddress address{};
    if (enet_address_set_host(&address, endpoint.address.c_str()) != 0) {
        return std::unexpected(NetError{"cannot find the address of " + endpoint.address});
    }
    address.port = endpoint.port;
    // No address means the system picks the local port; the one peer slot is for the server.
    ENetHost* host = enet_host_create(nullptr, 1, channel_count, 0, 0);
    if (host == nullptr) {
        return std::unexpected(NetError{"cannot open a UDP socket"});
    }
    host->maximumPacketSize = max_message_size;
    host->maximumWaitingData = 4 * max_message_size;
    // From here the `Transport` owns the host, so each early return below closes the socket
    // through its destructor.
    Transport transport(host);
    ENetPeer* peer = enet_host_connect(host, &address, channel_count, 0);
    if (peer == nullptr) {
        return std::unexpected(NetError{"cannot start a connection"});
    }
    set_time_out(peer);
    ENetEvent event;
    const int result = enet_host_service(host, &event, static_cast<enet_uint32>(time_out.count()));
    // Zero is a time-out and a negative result a failure. An event other than the connect, such as
    // a disconnect, also means there is no connection.
    if (result <= 0 || event.type != ENET_EVENT_TYPE_CONNECT) {
        if (result > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) {
            enet_packet_destroy(event.packet);
        }
        enet_peer_reset(peer);
        return std::unexpected(NetError{"no answer within " + std::to_string(time_out.count()) + " ms"});
    }
    // The connect event is used up here, so `poll` does not report it again; the caller gets the
    // peer from `server()`. The slot is stamped just as `poll` does for a new peer.
    transport.server_ = Peer{peer};
    transport.heard_[transport.index_of(peer)] = host->serviceTime;
    return transport;
}

// `heard_` has one entry for each of the host's peer slots and is indexed by `index_of`.
Transport::Transport(ENetHost* host) : host_(host), clock_(enet_time_get()), heard_(host->peerCount, 0) {}

// Peer handles point into the ENet host's own array, so they stay valid when the `Transport`
// moves. The source is left without a host and can then only be destroyed or assigned to, since
// the other methods use `host_` unchecked.
Transport::Transport(Transport&& other) noexcept
    : host_(std::exchange(other.host_, nullptr)),
      server_(std::exchange(other.server_, Peer{})),
      clock_(other.clock_),
      heard_(std::move(other.heard_)) {}

Transport& Transport::operator=(Transport&& other) noexcept {
    if (this != &other) {
        if (host_ != nullptr) {
            enet_host_destroy(host_);
        }
        host_ = std::exchange(other.host_, nullptr);
        server_ = std::exchange(other.server_, Peer{});
        clock_ = other.clock_;
        heard_ = std::move(other.heard_);
    }
    return *this;
}

Transport::~Transport() {
    if (host_ == nullptr) {
        return;
    }
    for (std::size_t k = 0; k < host_->peerCount; ++k) {
        ENetPeer* peer = &host_->peers[k];
        if (peer->state == ENET_PEER_STATE_CONNECTED) {
            enet_peer_disconnect_now(peer, 0);
        }
    }
    // Flushing comes before destroying, which closes the socket and discards whatever is still
    // queued.
    enet_host_flush(host_);
    enet_host_destroy(host_);
}

std::optional<NetEvent> Transport::poll(std::chrono::milliseconds wait) {
    // Taken before the service call, so that `listened` can measure how long this machine was away
    // since the last poll.
    const std::uint32_t start = enet_time_get();
    ENetEvent event;
    const int result = enet_host_service(host_, &event, static_cast<enet_uint32>(wait.count()));
    clock_.listened(start, host_->serviceTime);
    if (result < 0) {
        return std::nullopt;
    }
    if (result == 0) {
        // Everything waiting has been read: what is silent now is silent.
        return drop_silent_peer();
    }
    switch (event.type) {
    case ENET_EVENT_TYPE_CONNECT:
        // ENet restores its default time-outs when a slot is reset, so they are set again for each
        // connection.
        set_time_out(event.peer);
        heard_[index_of(event.peer)] = host_->serviceTime;
        return event::Connected{Peer{event.peer}};
    case ENET_EVENT_TYPE_DISCONNECT:
        // Once this event is out, ENet may give the same slot to another connection, so the stored
        // handle must not outlive it.
        if (server_.handle == event.peer) {
            server_ = Peer{};
        }
        return event::Disconnected{Peer{event.peer}};
    case ENET_EVENT_TYPE_RECEIVE:
        heard_[index_of(event.peer)] = host_->serviceTime;
        // The `Packet` takes ownership of the ENet packet. ENet accepts no channel number beyond
        // those agreed at connection, at most `channel_count`, which keeps the cast in range.
        return event::Received{Peer{event.peer}, static_cast<Channel>(event.channelID), Packet(event.packet)};
    case ENET_EVENT_TYPE_NONE: break;
    }
    return std::nullopt;
}

// The library notices a silent peer only when one of its reliable commands is
// due to be sent again, and not before `unanswered_time_out`. Here silence
// itself is counted, from the peer's last acknowledgement or packet.
std::optional<NetEvent> Transport::drop_silent_peer() {
    const std::uint32_t now = host_->serviceTime;
    for (std::size_t k = 0; k < host_->peerCount; ++k) {
        ENetPeer* peer = &host_->peers[k];
        if (peer->state != ENET_PEER_STATE_CONNECTED) {
            continue;
        }
        // ENet's own stamp covers acknowledgements and `heard_` covers packets; the later one
        // counts. With an acknowledgement at 1000, a packet at 2500 and no stall, the peer is kept
        // at 5499 and dropped at 5500.
        const std::uint32_t silence = clock_.silence(now, later(peer->lastReceiveTime, heard_[k]));
        if (silence < static_cast<std::uint32_t>(peer_time_out.count())) {
            continue;
        }
        // Polite in case only one direction failed: the peer then stops waiting too.
        enet_peer_disconnect_now(peer, 0);
        if (server_.handle == peer) {
            server_ = Peer{};
        }
        // ENet raises no event for an immediate disconnect, so it is made here. One peer is
        // reported per call; its slot is now reset, and further silent peers are found by later
        // polls.
        return event::Disconnected{Peer{peer}};
    }
    return std::nullopt;
}

// `peer` must belong to this host, or the pointer difference means nothing.
std::size_t Transport::index_of(const ENetPeer* peer) const { return static_cast<std::size_t>(peer - host_->peers); }

void Transport::send(Peer peer, std::span<const std::byte> bytes, Channel channel) {
    if (peer.handle == nullptr || peer.handle->state != ENET_PEER_STATE_CONNECTED) {
        return;
    }
    const enet_uint32 flags = channel == Channel::reliable ? ENET_PACKET_FLAG_RELIABLE : 0;
    // Without a no-allocate flag ENet copies the bytes, so the caller may reuse its buffer at
    // once.
    ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), flags);
    if (packet == nullptr) {
        return;
    }
    // On success ENet owns the packet. On failure, for instance when it exceeds
    // `maximumPacketSize`, it is still ours to destroy.
    if (enet_peer_send(peer.handle, static_cast<enet_uint8>(channel), packet) != 0) {
        enet_packet_destroy(packet);
    }
}

void Transport::flush() { enet_host_flush(host_); }

// The peer leaves the connected state at once, so `send` drops further messages to it and
// `drop_silent_peer` passes over it; if it never answers, ENet's own time-out ends it.
void Transport::disconnect(Peer peer) {
    if (peer.handle != nullptr) {
        enet_peer_disconnect_later(peer.handle, 0);
    }
}

// No `Disconnected` event follows from `poll`, so the caller must forget the peer itself.
void Transport::disconnect_now(Peer peer) {
    if (peer.handle != nullptr) {
        enet_peer_disconnect_now(peer.handle, 0);
        enet_host_flush(host_);
    }
}

std::uint16_t Transport::port() const { return host_->address.port; }

std::uint64_t Transport::bytes_sent() const { return host_->totalSentData; }

std::uint64_t Transport::bytes_received() const { return host_->totalReceivedData; }

}  // namespace kartovo::net
