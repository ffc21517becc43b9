#include "daemon/cluster/link_frames.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "wire/text.hpp"

namespace vesk::daemon::cluster::link_frames {
namespace {

constexpr std::string_view accept_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string base64(const unsigned char* data, std::size_t size) {
    return wire::base64_encode(wire::Bytes{{data, data + size}});
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool is_control(Opcode op) { return (static_cast<std::uint8_t>(op) & 0x8) != 0; }

bool known(std::uint8_t op) { return op <= 0x2 || (op >= 0x8 && op <= 0xA); }

// XORs `n` bytes from `in` with the four of `key`, into `to` (which may be `in`).
void mask_into(unsigned char* to, const char* in, std::size_t n, const unsigned char* key) {
    // Eight bytes at a time, the key twice over.
    std::uint64_t wide = 0;
    for (int i = 0; i < 8; ++i) reinterpret_cast<unsigned char*>(&wide)[i] = key[i % 4];
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, in + i, 8);
        v ^= wide;
        std::memcpy(to + i, &v, 8);
    }
    for (; i < n; ++i) to[i] = static_cast<unsigned char>(in[i]) ^ key[i % 4];
}

void unmask(char* payload, std::size_t n, const unsigned char* key) {
    mask_into(reinterpret_cast<unsigned char*>(payload), payload, n, key);
}

}  // namespace

std::string client_frame(Opcode opcode, std::string_view payload, std::uint32_t mask) {
    const std::size_t n = payload.size();
    const std::size_t header = 2 + (n < 126 ? 0 : n <= 0xFFFF ? 2 : 8) + 4;
    std::string out(header + n, '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    p[0] = static_cast<unsigned char>(0x80 | static_cast<std::uint8_t>(opcode));
    std::size_t at = 2;
    if (n < 126) {
        p[1] = static_cast<unsigned char>(0x80 | n);
    } else if (n <= 0xFFFF) {
        p[1] = 0x80 | 126;
        p[2] = static_cast<unsigned char>(n >> 8);
        p[3] = static_cast<unsigned char>(n);
        at = 4;
    } else {
        p[1] = 0x80 | 127;
        for (int i = 0; i < 8; ++i) p[2 + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(n) >> (56 - 8 * i));
        at = 10;
    }
    const unsigned char key[4] = {static_cast<unsigned char>(mask >> 24), static_cast<unsigned char>(mask >> 16),
                                  static_cast<unsigned char>(mask >> 8), static_cast<unsigned char>(mask)};
    std::memcpy(p + at, key, 4);
    at += 4;
    mask_into(p + at, payload.data(), n, key);
    return out;
}

std::string server_frame_header(Opcode opcode, std::size_t n, bool fin) {
    std::string out;
    out += static_cast<char>((fin ? 0x80 : 0) | static_cast<std::uint8_t>(opcode));
    if (n < 126) {
        out += static_cast<char>(n);
    } else if (n <= 0xFFFF) {
        out += static_cast<char>(126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    } else {
        out += static_cast<char>(127);
        for (int i = 7; i >= 0; --i) out += static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xFF);
    }
    return out;
}

std::string server_frame(Opcode opcode, std::string_view payload, bool fin) {
    auto out = server_frame_header(opcode, payload.size(), fin);
    out.append(payload);
    return out;
}

std::string accept_of_key(std::string_view key) {
    std::string with_guid(key);
    with_guid += accept_guid;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(with_guid.data()), with_guid.size(), digest);
    return base64(digest, sizeof digest);
}

std::uint32_t fresh_mask() {
    thread_local std::mt19937 engine{std::random_device{}()};
    return static_cast<std::uint32_t>(engine());
}

Upgrade upgrade_request(const std::string& host, const std::string& path) {
    unsigned char nonce[16];
    std::random_device random;
    for (auto& b : nonce) b = static_cast<unsigned char>(random());
    auto key = base64(nonce, sizeof nonce);
    return {.request = fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Key: {}\r\nSec-WebSocket-Version: 13\r\nUser-Agent: veskd\r\n\r\n",
                                   path, host, key),
            .accept = accept_of_key(key)};
}

std::size_t upgrade_answer_end(std::string_view bytes) {
    auto at = bytes.find("\r\n\r\n");
    return at == std::string_view::npos ? 0 : at + 4;
}

Status check_upgrade_answer(std::string_view answer, const std::string& accept) {
    auto line_end = answer.find("\r\n");
    auto status_line = answer.substr(0, line_end);
    if (status_line.rfind("HTTP/1.1 101", 0) != 0) return fail(fmt::format("it answered {}", status_line));
    bool accepted = false, upgraded = false;
    for (auto at = line_end + 2; at < answer.size();) {
        auto end = answer.find("\r\n", at);
        if (end == std::string_view::npos || end == at) break;
        auto line = answer.substr(at, end - at);
        at = end + 2;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        auto name = lower(trimmed(line.substr(0, colon)));
        auto value = trimmed(line.substr(colon + 1));
        if (name == "sec-websocket-accept") accepted = value == accept;
        if (name == "upgrade") upgraded = lower(value) == "websocket";
        // We offered no extension: frames under one would be misread.
        if (name == "sec-websocket-extensions" && !value.empty()) return fail("it turned on an extension we did not offer");
    }
    if (!upgraded) return fail("its answer upgrades to no WebSocket");
    if (!accepted) return fail("its answer does not accept our key");
    return {};
}

char* Reader::space(std::size_t at_least) {
    if (begin_ == end_) begin_ = end_ = 0;
    // Room for the whole of a frame begun, so that it is read in place.
    const std::size_t held = end_ - begin_;
    const std::size_t need = std::max(at_least, wanted_ > held ? wanted_ - held : 0);
    if (buffer_.size() - end_ < need) {
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, held);
            end_ = held;
            begin_ = 0;
        }
        if (buffer_.size() - end_ < need) buffer_.resize(end_ + need);
    }
    return buffer_.data() + end_;
}

void Reader::append(std::string_view bytes) {
    std::memcpy(space(bytes.size()), bytes.data(), bytes.size());
    filled(bytes.size());
}

Result<bool> Reader::next(Frame& out) {
    const bool masked = sender_ == Sender::client;
    auto fault = [&](std::uint16_t code, std::string why) -> Result<bool> {
        fault_code_ = code;
        return fail(std::move(why));
    };
    for (;;) {
        auto* p = reinterpret_cast<unsigned char*>(buffer_.data() + begin_);
        const std::size_t held = end_ - begin_;
        if (held < 2) return false;
        const bool fin = (p[0] & 0x80) != 0;
        const std::uint8_t op = p[0] & 0x0F;
        if ((p[0] & 0x70) != 0) return fault(close_protocol_error, "the other node set reserved bits of a frame");
        if (!known(op)) return fault(close_protocol_error, fmt::format("the other node sent a frame of unknown opcode {}", op));
        if (((p[1] & 0x80) != 0) != masked) {
            return fault(close_protocol_error, masked ? "the other node sent an unmasked frame" : "the other node sent a masked frame");
        }
        std::uint64_t length = p[1] & 0x7F;
        std::size_t header = 2;
        if (length == 126) {
            if (held < 4) return false;
            length = (std::uint64_t{p[2]} << 8) | p[3];
            header = 4;
        } else if (length == 127) {
            if (held < 10) return false;
            length = 0;
            for (int i = 0; i < 8; ++i) length = (length << 8) | p[2 + i];
            header = 10;
        }
        const std::size_t key_at = header;
        if (masked) header += 4;
        const auto opcode = static_cast<Opcode>(op);
        if (is_control(opcode)) {
            if (!fin || length > control_max_bytes) return fault(close_protocol_error, "the other node sent a control frame split or too long");
        } else {
            if (opcode == Opcode::continuation && !in_message_) return fault(close_protocol_error, "the other node continued no message");
            if (opcode != Opcode::continuation && in_message_) {
                return fault(close_protocol_error, "the other node began a message inside another");
            }
            if (length > max_message_ || message_.size() + length > max_message_) {
                return fault(close_too_big, fmt::format("the other node sent a message over {} bytes", max_message_));
            }
        }
        if (held < header + length) {
            wanted_ = header + static_cast<std::size_t>(length);
            return false;
        }
        wanted_ = 0;
        char* payload = buffer_.data() + begin_ + header;
        const auto size = static_cast<std::size_t>(length);
        if (masked) unmask(payload, size, p + key_at);
        begin_ += header + size;
        if (is_control(opcode) || (!in_message_ && fin)) {
            out.opcode = opcode;
            out.payload.assign(payload, size);
            return true;
        }
        if (!in_message_) {
            in_message_ = true;
            message_opcode_ = opcode;
            message_.clear();
        }
        message_.append(payload, size);
        if (!fin) continue;
        in_message_ = false;
        out.opcode = message_opcode_;
        out.payload = std::move(message_);
        message_ = {};
        return true;
    }
}

}  // namespace vesk::daemon::cluster::link_frames
