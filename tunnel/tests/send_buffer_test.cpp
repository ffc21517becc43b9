#include "tunnel/send_buffer.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vesk::tunnel {
namespace {

std::string numbered(std::size_t from, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + (from + i) % 23));
    return s;
}

// What QUIC was handed stays where it was, byte for byte, until acknowledged,
// however much is appended after it and however the acks fall.
TEST(SendBuffer, SentBytesStayInPlaceUntilAcknowledged) {
    SendBuffer b;
    constexpr std::size_t total = 5 * SendBuffer::chunk_bytes + 123;
    std::size_t appended = 0, sent = 0, acked = 0;
    struct Handed {
        const char* at;
        std::string bytes;
        std::size_t offset;
    };
    std::vector<Handed> handed;
    const std::size_t steps[] = {1000, 70000, 1, 65535, 200000, 3};
    for (std::size_t round = 0; appended < total || sent < appended; ++round) {
        auto add = std::min(total - appended, steps[round % 6]);
        auto bytes = numbered(appended, add);
        b.append(bytes);
        appended += add;
        // Hand out a packet's worth, or what is left of a chunk.
        auto span = b.unsent();
        ASSERT_EQ(span.empty(), sent == appended);
        auto take = std::min<std::size_t>(span.size(), 1400 * (1 + round % 7));
        if (take) handed.push_back({span.data(), std::string(span.data(), take), sent});
        b.mark_sent(take);
        sent += take;
        ASSERT_EQ(b.unsent_bytes(), appended - sent);
        // Acknowledge some of what was sent, in order.
        auto ack = std::min(sent - acked, steps[(round + 3) % 6]);
        b.acknowledge(ack);
        acked += ack;
        ASSERT_EQ(b.size(), appended - acked);
        for (const auto& h : handed) {
            if (h.offset + h.bytes.size() <= acked) continue;
            ASSERT_EQ(std::string(h.at, h.bytes.size()), h.bytes) << "handed at " << h.offset;
            ASSERT_EQ(h.bytes, numbered(h.offset, h.bytes.size()));
        }
    }
    b.acknowledge(sent - acked);
    EXPECT_EQ(b.size(), 0u);
    EXPECT_FALSE(b.has_unsent());
    // More than was sent is never acknowledged.
    b.append(std::string("xyz"));
    b.acknowledge(10);
    EXPECT_EQ(b.size(), 3u);
    EXPECT_EQ(std::string(b.unsent().data(), b.unsent().size()), "xyz");
}

}  // namespace
}  // namespace vesk::tunnel
