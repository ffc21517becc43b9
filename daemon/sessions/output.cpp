#include "daemon/sessions/output.hpp"

#include <cstring>

namespace vesk::daemon {

void write_output_frame_header(std::string& frame, const Uuid& session, std::uint64_t seq) {
    frame[0] = static_cast<char>(output_frame_kind);
    std::memcpy(frame.data() + 1, session.bytes.data(), session.bytes.size());
    for (int i = 0; i < 8; ++i) frame[17 + i] = static_cast<char>((seq >> (56 - 8 * i)) & 0xFF);
}

SharedBytes make_output_frame(const Uuid& session, std::uint64_t seq, std::string_view text) {
    std::string frame(output_frame_header_bytes, '\0');
    frame.append(text);
    write_output_frame_header(frame, session, seq);
    return std::make_shared<const std::string>(std::move(frame));
}

std::uint64_t output_frame_seq(const std::string& frame) {
    std::uint64_t seq = 0;
    for (int i = 0; i < 8; ++i) seq = (seq << 8) | static_cast<unsigned char>(frame[17 + i]);
    return seq;
}

std::string_view output_frame_text(const std::string& frame) {
    return std::string_view(frame).substr(output_frame_header_bytes);
}

std::vector<std::string> last_lines(std::string_view text, std::size_t count) {
    std::vector<std::string> out;
    if (count == 0 || text.empty()) return out;
    if (text.back() == '\n') text.remove_suffix(1);
    while (out.size() < count) {
        auto newline = text.rfind('\n');
        auto line = newline == std::string_view::npos ? text : text.substr(newline + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.emplace_back(line);
        if (newline == std::string_view::npos) break;
        text = text.substr(0, newline);
    }
    return {out.rbegin(), out.rend()};
}

std::vector<std::string> terminal_tail_lines(std::string_view text, std::size_t count) {
    if (count == 0 || text.empty()) return {};
    auto newline = text.rfind('\n');
    if (newline == std::string_view::npos) return {std::string(text)};
    auto out = last_lines(text.substr(0, newline + 1), count - 1);
    out.emplace_back(text.substr(newline + 1));
    return out;
}

void OutputRing::push(SharedBytes frame) {
    bytes_ += frame->size();
    frames_.push_back(std::move(frame));
    ++last_seq_;
    while (frames_.size() > 1 && bytes_ > budget_bytes_) {
        bytes_ -= frames_.front()->size();
        frames_.pop_front();
    }
}

std::optional<std::vector<SharedBytes>> OutputRing::after(std::uint64_t seq) const {
    if (seq > last_seq_ || seq + 1 < first_seq()) return std::nullopt;
    return std::vector<SharedBytes>(frames_.end() - static_cast<std::ptrdiff_t>(last_seq_ - seq), frames_.end());
}

SharedBytes OutputRing::at(std::uint64_t seq) const {
    if (seq < first_seq() || seq > last_seq_) return nullptr;
    return frames_[seq - first_seq()];
}

std::size_t OutputRing::bytes_after(std::uint64_t seq) const {
    std::size_t bytes = 0;
    for (auto i = frames_.size(); i > 0 && last_seq_ - (frames_.size() - i) > seq; --i) bytes += frames_[i - 1]->size();
    return bytes;
}

std::string OutputRing::text() const {
    std::string out;
    out.reserve(bytes_ - frames_.size() * output_frame_header_bytes);
    for (const auto& frame : frames_) out.append(output_frame_text(*frame));
    return out;
}

}  // namespace vesk::daemon
