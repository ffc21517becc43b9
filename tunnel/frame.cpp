#include "tunnel/frame.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace vesk::tunnel {
namespace {

// Index of the first byte that does not start a well-formed UTF-8 sequence.
std::optional<std::size_t> utf8_fault(std::string_view s) {
    std::size_t i = 0;
    auto cont = [&](std::size_t at) { return at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80; };
    while (i < s.size()) {
        // Eight ASCII bytes at a time: messages are mostly ASCII (JSON, base64).
        while (i + 8 <= s.size()) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, sizeof word);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i == s.size()) break;
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3, cp = c & 0x07;
        } else {
            return i;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            if (!cont(i + k)) return i;
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
            return i;
        }
        i += n + 1;
    }
    return std::nullopt;
}

void put_le32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string limit_text(std::uint64_t length) { return fmt::format("tunnel frame of {} bytes exceeds limit", length); }

std::string budget_text(std::uint64_t budget) {
    return fmt::format("tunnel stream sent more than {} bytes before authenticating", budget);
}

std::variant<std::string, IoError> frame_header(const TunnelMessage& message) {
    std::uint64_t length = message.kind == TunnelMessage::Kind::close ? 0 : message.data.size();
    if (length > max_frame_payload) return IoError{IoError::Kind::invalid_input, limit_text(length)};
    std::string header;
    header.push_back(static_cast<char>(message.kind));
    put_le32(header, static_cast<std::uint32_t>(length));
    return header;
}

std::variant<std::string, IoError> encode_frame(const TunnelMessage& message) {
    auto header = frame_header(message);
    if (auto* e = std::get_if<IoError>(&header)) return *e;
    auto out = std::get<std::string>(std::move(header));
    if (message.kind != TunnelMessage::Kind::close) out += message.data;
    return out;
}

std::size_t FrameDecoder::feed(std::string_view bytes) {
    if (complete_ || failed_) return 0;
    std::size_t used = 0;
    if (!have_header_) {
        auto want = std::min(frame_header_bytes - header_.size(), bytes.size());
        header_.append(bytes.substr(0, want));
        used += want;
        if (header_.size() < frame_header_bytes) return used;
        length_ = 0;
        for (int i = 0; i < 4; ++i) length_ |= std::uint32_t(static_cast<unsigned char>(header_[1 + i])) << (8 * i);
        have_header_ = true;
        std::optional<std::string> refusal;
        if (length_ > max_frame_payload) refusal = limit_text(length_);
        else if (budget_ && taken_ + frame_header_bytes + length_ > *budget_) refusal = budget_text(*budget_);
        if (refusal) {
            failed_ = true;
            complete_ = true;
            error_ = IoError{IoError::Kind::invalid_data, std::move(*refusal)};
            return used;
        }
        // The whole frame is charged when its header is read.
        taken_ += frame_header_bytes + length_;
        payload_.clear();
        payload_.reserve(std::min<std::size_t>(length_, frame_reserve_bytes));
    }
    auto want = std::min<std::size_t>(length_ - payload_.size(), bytes.size() - used);
    payload_.append(bytes.substr(used, want));
    used += want;
    if (payload_.size() == length_) complete_ = true;
    return used;
}

std::optional<std::variant<TunnelMessage, IoError>> FrameDecoder::take() {
    if (!complete_) return std::nullopt;
    if (error_) {
        auto e = *error_;
        return e;  // a refused header: the decoder stays failed
    }
    auto tag = static_cast<unsigned char>(header_[0]);
    header_.clear();
    have_header_ = false;
    complete_ = false;
    std::string payload = std::move(payload_);
    payload_ = {};
    if (tag > 4) return IoError{IoError::Kind::invalid_data, fmt::format("unknown tunnel frame tag {}", tag)};
    auto kind = static_cast<TunnelMessage::Kind>(tag);
    if (kind == TunnelMessage::Kind::close) return TunnelMessage{kind, {}};
    if (kind == TunnelMessage::Kind::text) {
        if (auto at = utf8_fault(payload)) {
            return IoError{IoError::Kind::invalid_data, fmt::format("invalid utf-8 sequence from index {}", *at)};
        }
    }
    return TunnelMessage{kind, std::move(payload)};
}

std::optional<IoError> FrameDecoder::end_of_stream() const {
    if (error_) return error_;
    if (header_.empty()) return std::nullopt;
    if (header_.size() < frame_header_bytes) return IoError{IoError::Kind::unexpected_eof, "early eof"};
    if (!complete_) return IoError{IoError::Kind::unexpected_eof, "tunnel frame truncated mid-payload"};
    return std::nullopt;
}

}  // namespace vesk::tunnel
