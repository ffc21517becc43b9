#include "cli/args/values.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "util/env.hpp"
#include "util/uuid.hpp"

namespace vesk::args {

namespace {

constexpr std::string_view empty_reason = "cannot parse integer from empty string";
constexpr std::string_view digit_reason = "invalid digit found in string";
constexpr std::string_view too_large_reason = "number too large to fit in target type";
constexpr std::string_view too_small_reason = "number too small to fit in target type";

// Digits of `text` accumulated with overflow checks, in the direction of `sign`.
template <typename Int>
std::expected<Int, std::string> accumulate(std::string_view digits, bool negative) {
    if (digits.empty()) return std::unexpected(std::string(digit_reason));
    Int value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::unexpected(std::string(digit_reason));
        const Int digit = c - '0';
        if (negative) {
            if (value < (std::numeric_limits<Int>::min() + digit) / 10) {
                return std::unexpected(std::string(too_small_reason));
            }
            value = value * 10 - digit;
        } else {
            if (value > (std::numeric_limits<Int>::max() - digit) / 10) {
                return std::unexpected(std::string(too_large_reason));
            }
            value = value * 10 + digit;
        }
    }
    return value;
}

Error validation(const Arg& arg, std::string_view raw, std::string_view reason) {
    return {ErrorKind::ValueValidation, fmt::format("invalid value '{}' for '{}': {}", raw, arg.display(), reason)};
}

template <typename Unsigned>
Read<Value> bounded(const Arg& arg, std::string_view raw) {
    auto parsed = parse_i64(raw);
    if (!parsed) return std::unexpected(validation(arg, raw, parsed.error()));
    constexpr auto max = static_cast<std::int64_t>(std::numeric_limits<Unsigned>::max());
    if (*parsed < 0 || *parsed > max) {
        return std::unexpected(validation(arg, raw, fmt::format("{} is not in 0..={}", *parsed, max)));
    }
    return Value(static_cast<Unsigned>(*parsed));
}

Read<Value> from_words(const Arg& arg, std::string_view raw) {
    const auto found = std::find(arg.words.begin(), arg.words.end(), raw);
    if (found != arg.words.end()) {
        if (arg.kind == Kind::Word) return Value(std::string(raw));
        return Value(ChoiceIndex{static_cast<std::size_t>(found - arg.words.begin())});
    }
    auto message = fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", raw, arg.display(),
                               fmt::join(arg.words, ", "));
    if (auto near = similar_word(raw, arg.words)) message += fmt::format("\n\n  tip: a similar value exists: '{}'", *near);
    return std::unexpected(Error{ErrorKind::InvalidValue, std::move(message)});
}

// Jaro similarity, 0 (nothing alike) to 1 (equal).
double jaro(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;
    const std::size_t window = std::max(a.size(), b.size()) / 2 == 0 ? 0 : std::max(a.size(), b.size()) / 2 - 1;
    std::vector<bool> a_matched(a.size()), b_matched(b.size());
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t from = i > window ? i - window : 0;
        const std::size_t to = std::min(b.size(), i + window + 1);
        for (std::size_t j = from; j < to; ++j) {
            if (!b_matched[j] && a[i] == b[j]) {
                a_matched[i] = b_matched[j] = true;
                ++matches;
                break;
            }
        }
    }
    if (matches == 0) return 0.0;
    std::size_t transposed = 0;
    for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
        if (!a_matched[i]) continue;
        while (!b_matched[j]) ++j;
        if (a[i] != b[j]) ++transposed;
        ++j;
    }
    const double m = static_cast<double>(matches);
    return (m / a.size() + m / b.size() + (m - transposed / 2.0) / m) / 3.0;
}

constexpr double suggestion_similarity = 0.7;

}  // namespace

std::expected<std::int64_t, std::string> parse_i64(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string(empty_reason));
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    return accumulate<std::int64_t>(text, negative);
}

std::expected<std::uint64_t, std::string> parse_u64(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string(empty_reason));
    if (text.front() == '+') text.remove_prefix(1);
    return accumulate<std::uint64_t>(text, false);
}

std::optional<std::string> similar_word(std::string_view typed, const std::vector<std::string>& words) {
    std::optional<std::string> best;
    double best_score = suggestion_similarity;
    for (const auto& word : words) {
        const double score = jaro(typed, word);
        if (score > best_score) {
            best = word;
            best_score = score;
        }
    }
    return best;
}

Read<Value> parse_value(const Arg& arg, std::string_view raw) {
    if (arg.kind != Kind::Path && !is_valid_utf8(raw)) {
        return std::unexpected(Error{ErrorKind::InvalidUtf8, "invalid UTF-8 was detected in one or more arguments"});
    }
    switch (arg.kind) {
        case Kind::Flag:
            if (raw == "true") return Value(true);
            if (raw == "false") return Value(false);
            return std::unexpected(Error{ErrorKind::InvalidValue,
                                         fmt::format("invalid value '{}' for '{}'\n  [possible values: true, false]",
                                                     raw, arg.display())});
        case Kind::Text:
            return Value(std::string(raw));
        case Kind::U16:
            return bounded<std::uint16_t>(arg, raw);
        case Kind::U32:
            return bounded<std::uint32_t>(arg, raw);
        case Kind::U64: {
            auto parsed = parse_u64(raw);
            if (!parsed) return std::unexpected(validation(arg, raw, parsed.error()));
            return Value(*parsed);
        }
        case Kind::Uuid: {
            auto parsed = Uuid::parse(raw);
            if (!parsed) return std::unexpected(validation(arg, raw, parsed.error().message()));
            return Value(*parsed);
        }
        case Kind::Path:
            if (raw.empty()) {
                return std::unexpected(Error{ErrorKind::EmptyValue,
                                             fmt::format("a value is required for '{}' but none was supplied",
                                                         arg.display())});
            }
            return Value(std::filesystem::path(std::string(raw)));
        case Kind::Word:
        case Kind::Choice:
            return from_words(arg, raw);
    }
    return Value(std::string(raw));
}

}  // namespace vesk::args
