#pragma once

// Messages to bytes and back. Layout: every message starts with the header
// (two bytes "KV", the protocol version as 16-bit little-endian, the type tag)
// and its fields follow in the order they are declared, little-endian, floats
// as IEEE 754 binary32, counts as one byte (two for track segments) before
// their elements, variants as a one-byte alternative index before it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "src/net/messages.hpp"

namespace kartovo::net {

// Causes of a message that holds bytes in the right places but values the
// protocol does not allow. `encode` refuses these as `decode` does, so a
// machine never sends what its peer would drop.

// A list's length is outside its limits.
struct CountOutOfRange {
    std::size_t count = 0;
    std::size_t min = 0;
    std::size_t max = 0;
    friend bool operator==(const CountOutOfRange&, const CountOutOfRange&) = default;
};
// A player id is not below `max_players_per_race`.
struct PlayerIdOutOfRange {
    std::uint16_t id = 0;
    friend bool operator==(const PlayerIdOutOfRange&, const PlayerIdOutOfRange&) = default;
};
// A player appears twice in one list.
struct RepeatedPlayer {
    std::uint16_t id = 0;
    friend bool operator==(const RepeatedPlayer&, const RepeatedPlayer&) = default;
};
// A float is a NaN or infinite.
struct NonFiniteFloat {
    friend bool operator==(const NonFiniteFloat&, const NonFiniteFloat&) = default;
};
// A number (float, duration or index) lies outside its field's range.
struct ValueOutOfRange {
    friend bool operator==(const ValueOutOfRange&, const ValueOutOfRange&) = default;
};
// A preset map id with no preset behind it.
struct UnknownMap {
    std::uint8_t id = 0;
    friend bool operator==(const UnknownMap&, const UnknownMap&) = default;
};
// A track segment shorter than `min_segment_length`.
struct DegenerateSegment {
    std::size_t index = 0;
    friend bool operator==(const DegenerateSegment&, const DegenerateSegment&) = default;
};
// More completed laps than lap times: the race would index past its list.
struct LapsWithoutTimes {
    std::uint16_t player = 0;
    friend bool operator==(const LapsWithoutTimes&, const LapsWithoutTimes&) = default;
};

using InvalidMessage = std::variant<CountOutOfRange, PlayerIdOutOfRange, RepeatedPlayer, NonFiniteFloat,
                                    ValueOutOfRange, UnknownMap, DegenerateSegment, LapsWithoutTimes>;

// Causes of bytes that are not a message of this protocol at all.

// Fewer bytes than the layout needs.
struct Truncated {
    friend bool operator==(const Truncated&, const Truncated&) = default;
};
// More than `max_message_size` bytes; nothing of it is read.
struct Oversized {
    std::size_t size = 0;
    friend bool operator==(const Oversized&, const Oversized&) = default;
};
// The header does not start with "KV": not this game's traffic.
struct NotKartovo {
    friend bool operator==(const NotKartovo&, const NotKartovo&) = default;
};
// A message other than a hello or refusal from another protocol version.
struct WrongProtocolVersion {
    std::uint16_t received = 0;
    friend bool operator==(const WrongProtocolVersion&, const WrongProtocolVersion&) = default;
};
// A type tag no message has.
struct UnknownType {
    std::uint8_t type = 0;
    friend bool operator==(const UnknownType&, const UnknownType&) = default;
};
// A variant index or a yes/no byte with no meaning.
struct BadTag {
    std::uint8_t tag = 0;
    friend bool operator==(const BadTag&, const BadTag&) = default;
};
// Bytes left over after the message.
struct TrailingBytes {
    std::size_t count = 0;
    friend bool operator==(const TrailingBytes&, const TrailingBytes&) = default;
};

using DecodeError = std::variant<Truncated, Oversized, NotKartovo, WrongProtocolVersion, UnknownType, BadTag,
                                 TrailingBytes, CountOutOfRange, PlayerIdOutOfRange, RepeatedPlayer, NonFiniteFloat,
                                 ValueOutOfRange, UnknownMap, DegenerateSegment, LapsWithoutTimes>;

std::string debug_string(const InvalidMessage& error);
std::string debug_string(const DecodeError& error);

// The size of the header that starts every message.
inline constexpr std::size_t header_size = 5;

// The bytes of `message`, at most `max_message_size` of them; or why the
// message breaks the protocol's limits. A hello or refusal is written with its
// own `protocol_version`, every other message with ours.
std::expected<std::vector<std::byte>, InvalidMessage> encode(const Message& message);

// The bytes of `message` as written without any check: what a faulty or
// hostile peer could send. For tests and fuzzing; a list longer than its count
// field can hold is cut to fit.
std::vector<std::byte> encode_unchecked(const Message& message);

// The message in `bytes`, or why they are none. Total: any bytes give one or
// the other, nothing outside `bytes` is read, and no allocation is larger than
// what the bytes that are there can fill. A hello or refusal of any version is
// decoded (their layouts never change); other messages must be of
// `protocol_version`.
std::expected<Message, DecodeError> decode(std::span<const std::byte> bytes);

}  // namespace kartovo::net
