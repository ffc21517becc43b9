#include "daemon/server/close_guard.hpp"

#include <algorithm>

#include "util/env.hpp"

namespace vesk::daemon::server_detail {

namespace {

constexpr unsigned char close_opcode = 0x8;
constexpr unsigned char mask_bit = 0x80;
constexpr std::size_t control_payload_max = 125;
constexpr std::uint16_t protocol_error_code = 1002;
constexpr std::uint16_t bad_payload_code = 1007;

// The codes a peer may send; any other is itself the protocol error, whatever
// the reason says.
bool sendable_close_code(std::uint16_t code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1013) || (code >= 3000 && code <= 4999);
}

}  // namespace

void ClientFrameWatch::observe(const unsigned char* data, std::size_t size) {
    for (std::size_t i = 0; i < size && !done_;) {
        if (!in_payload_) {
            header_byte(data[i++]);
        } else if (close_frame_) {
            payload_byte(data[i++]);
        } else {
            // Another frame's payload is only counted past.
            const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, size - i));
            i += skipped;
            payload_left_ -= skipped;
            if (payload_left_ == 0) frame_ended();
        }
    }
}

// The header's size is known from its second byte: 2, then 2 or 8 more for
// a longer length, then 4 for the client's mask.
void ClientFrameWatch::header_byte(unsigned char byte) {
    header_[header_size_++] = byte;
    if (header_size_ == 2) {
        const unsigned length7 = header_[1] & 0x7f;
        header_needed_ = 2 + (length7 == 126 ? 2 : length7 == 127 ? 8 : 0) + ((header_[1] & mask_bit) ? 4 : 0);
    }
    if (header_size_ < header_needed_) return;
    const unsigned length7 = header_[1] & 0x7f;
    std::uint64_t length = length7;
    if (length7 >= 126) {
        const std::size_t bytes = length7 == 126 ? 2 : 8;
        length = 0;
        for (std::size_t k = 0; k < bytes; ++k) length = (length << 8) | header_[2 + k];
    }
    close_frame_ = (header_[0] & 0x0f) == close_opcode;
    // Final, no reserved bits, masked, short: else Beast's 1002 is right.
    close_well_formed_ = (header_[0] & 0xf0) == 0x80 && (header_[1] & mask_bit) && length <= control_payload_max;
    close_payload_.clear();
    payload_left_ = length;
    payload_seen_ = 0;
    in_payload_ = true;
    if (payload_left_ == 0) frame_ended();
}

void ClientFrameWatch::payload_byte(unsigned char byte) {
    if (close_payload_.size() < control_payload_max) {
        const bool masked = header_[1] & mask_bit;
        const unsigned char key = masked ? header_[header_needed_ - 4 + payload_seen_ % 4] : 0;
        close_payload_.push_back(static_cast<char>(byte ^ key));
    }
    ++payload_seen_;
    if (--payload_left_ == 0) frame_ended();
}

void ClientFrameWatch::frame_ended() {
    if (close_frame_) {
        done_ = true;
        // A code of two bytes, then the reason.
        if (close_well_formed_ && close_payload_.size() > 2) {
            const auto code = static_cast<std::uint16_t>((static_cast<unsigned char>(close_payload_[0]) << 8) |
                                                         static_cast<unsigned char>(close_payload_[1]));
            bad_close_reason_ =
                sendable_close_code(code) && !is_valid_utf8(std::string_view(close_payload_).substr(2));
        }
    }
    in_payload_ = false;
    header_size_ = 0;
    header_needed_ = 2;
}

bool ClientFrameWatch::mend_close_code(unsigned char* frame, std::size_t size) {
    if (mended_ || size < 4) return false;
    // A server frame is unmasked: opcode byte, length byte, then the code.
    const bool close = (frame[0] & 0x0f) == close_opcode && (frame[1] & 0x7f) >= 2;
    const std::uint16_t code = static_cast<std::uint16_t>((frame[2] << 8) | frame[3]);
    if (!close || code != protocol_error_code) return false;
    frame[2] = static_cast<unsigned char>(bad_payload_code >> 8);
    frame[3] = static_cast<unsigned char>(bad_payload_code & 0xff);
    mended_ = true;
    return true;
}

}  // namespace vesk::daemon::server_detail
