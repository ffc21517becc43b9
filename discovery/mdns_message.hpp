#pragma once
// DNS messages as multicast DNS and DNS service discovery use them: a reader
// that takes any bytes from the network and gives a message or the reason it
// is none (every length is checked, compression pointers may only point back,
// labels and names keep to their limits), and a writer for the messages we
// send. Only the record types service discovery needs are read into their
// fields; any other record keeps its data as bytes.

#include <array>
#include <optional>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/error.hpp"

namespace vesk::discovery::mdns {

// A domain name as its labels, without the empty root label: {"_vesk",
// "_tcp", "local"}. A label may hold any bytes, dots included (service
// instance names do).
using Name = std::vector<std::string>;

constexpr std::size_t max_label_bytes = 63;
constexpr std::size_t max_name_bytes = 255;  // on the wire, length bytes and the root included
constexpr std::size_t max_message_bytes = 9000;

namespace type {
constexpr std::uint16_t a = 1;
constexpr std::uint16_t ptr = 12;
constexpr std::uint16_t txt = 16;
constexpr std::uint16_t aaaa = 28;
constexpr std::uint16_t srv = 33;
constexpr std::uint16_t any = 255;
}  // namespace type
constexpr std::uint16_t class_in = 1;
constexpr std::uint16_t flag_response = 0x8000;
constexpr std::uint16_t flag_authoritative = 0x0400;

// "_vesk._tcp.local" → {"_vesk", "_tcp", "local"}; a trailing dot is allowed.
Name name_of(std::string_view dotted);
// Labels joined by dots, with the trailing dot of a full name.
std::string dotted(const Name& name);
// Names compare without regard to ASCII case.
bool same_name(const Name& a, const Name& b);

struct Question {
    Name name;
    std::uint16_t type = type::ptr;
    bool unicast_response = false;  // the top bit of the class: "QU"
    bool operator==(const Question&) const = default;
};

struct Srv {
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    Name target;
    bool operator==(const Srv&) const = default;
};

// TXT strings as they are, "key=value" or "key".
struct Txt {
    std::vector<std::string> strings;
    bool operator==(const Txt&) const = default;
};
using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint8_t, 16>;
using Opaque = std::vector<std::uint8_t>;

struct Record {
    Name name;
    std::uint16_t type = 0;
    std::uint16_t klass = class_in;
    bool cache_flush = false;  // the top bit of the class in answers
    std::uint32_t ttl = 0;
    // PTR: a Name; SRV; TXT; A; AAAA; anything else its bytes.
    std::variant<Opaque, Name, Srv, Txt, Ipv4, Ipv6> data;
    bool operator==(const Record&) const = default;
};

struct Message {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::vector<Question> questions;
    std::vector<Record> answers;
    std::vector<Record> authorities;
    std::vector<Record> additionals;
    bool is_response() const { return (flags & flag_response) != 0; }
    bool operator==(const Message&) const = default;
};

Result<Message> read_message(std::span<const std::uint8_t> bytes);
// Names are written whole, without compression: our messages are small.
// A label or name over its limit is an error, as is a message over the
// size of one datagram.
Result<std::vector<std::uint8_t>> write_message(const Message& message);

// The value of a TXT property, looked up without regard to case: absent
// when no string has that key, empty for a key without "=".
std::optional<std::string> txt_value(const Txt& txt, std::string_view key);

}  // namespace vesk::discovery::mdns
