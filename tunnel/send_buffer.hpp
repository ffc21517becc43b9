#pragma once
// The bytes a QUIC stream has been given and the peer has not acknowledged.
// ngtcp2 keeps pointers into the bytes it has sent, for retransmission, until
// they are acknowledged: so a byte never moves once stored. The bytes live in
// chunks whose capacity is reserved up front, and a chunk goes only when all
// of it is acknowledged.
#include <algorithm>
#include <cstddef>
#include <deque>
#include <span>
#include <string>

namespace vesk::tunnel {

class SendBuffer {
public:
    static constexpr std::size_t chunk_bytes = 64 * 1024;

    // Bytes held: sent and unacknowledged, then not yet sent.
    std::size_t size() const { return held_; }
    bool has_unsent() const { return unsent_at_ < held_; }
    std::size_t unsent_bytes() const { return held_ - unsent_at_; }

    void append(std::span<const char> bytes) {
        while (!bytes.empty()) {
            if (chunks_.empty() || chunks_.back().size() == chunk_bytes) {
                chunks_.emplace_back();
                chunks_.back().reserve(chunk_bytes);
            }
            auto& back = chunks_.back();
            auto n = std::min(bytes.size(), chunk_bytes - back.size());
            back.append(bytes.data(), n);  // within the reserved capacity: nothing moves
            held_ += n;
            bytes = bytes.subspan(n);
        }
    }

    // The unsent bytes up to the end of their chunk.
    std::span<const char> unsent() const {
        std::size_t at = front_skip_ + unsent_at_;
        for (const auto& c : chunks_) {
            if (at < c.size()) return {c.data() + at, c.size() - at};
            at -= c.size();
        }
        return {};
    }
    void mark_sent(std::size_t n) { unsent_at_ = std::min(held_, unsent_at_ + n); }

    // The next `n` sent bytes were acknowledged.
    void acknowledge(std::size_t n) {
        n = std::min(n, unsent_at_);
        front_skip_ += n;
        held_ -= n;
        unsent_at_ -= n;
        while (!chunks_.empty() && front_skip_ >= chunks_.front().size()) {
            front_skip_ -= chunks_.front().size();
            chunks_.pop_front();
        }
    }

private:
    std::deque<std::string> chunks_;
    std::size_t front_skip_ = 0;  // acknowledged bytes at the start of the first chunk
    std::size_t held_ = 0;
    std::size_t unsent_at_ = 0;  // offset of the first unsent byte from the first held one
};

}  // namespace vesk::tunnel
