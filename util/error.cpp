#include "util/error.hpp"

#include <fmt/format.h>

namespace vesk {

Error Error::wrap(std::string message) && {
    causes_.insert(causes_.begin(), std::move(message_));
    message_ = std::move(message);
    return std::move(*this);
}

Error Error::wrap(std::string message) const& {
    Error copy = *this;
    return std::move(copy).wrap(std::move(message));
}

namespace {

// Continuation lines of a cause stay under its text.
void append_indented(std::string& out, const std::string& text, std::string_view indent) {
    for (char c : text) {
        out.push_back(c);
        if (c == '\n') out.append(indent);
    }
}

}  // namespace

std::string Error::report() const {
    std::string out = message_;
    if (causes_.empty()) return out;
    out += "\n\nCaused by:";
    if (causes_.size() == 1) {
        out += "\n    ";
        append_indented(out, causes_.front(), "    ");
        return out;
    }
    for (std::size_t i = 0; i < causes_.size(); ++i) {
        out += fmt::format("\n{:>5}: ", i);
        append_indented(out, causes_[i], "       ");
    }
    return out;
}

}  // namespace vesk
