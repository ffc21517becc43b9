#pragma once
// Errors are values: an outermost message over an ordered chain of causes.
// Callers wrap a failed operation's error in one line of context saying what
// was being done to what; nothing is ever dropped from a chain.

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace vesk {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, std::vector<std::string> causes)
        : message_(std::move(message)), causes_(std::move(causes)) {}

    const std::string& message() const { return message_; }
    const std::vector<std::string>& causes() const { return causes_; }

    // Puts `message` on top; the old outermost message becomes the first cause.
    Error wrap(std::string message) &&;
    Error wrap(std::string message) const&;

    // "outer\n\nCaused by:\n    inner" — the report a failed command prints after "Error: ".
    std::string report() const;

    bool operator==(const Error&) const = default;

private:
    std::string message_;
    std::vector<std::string> causes_;
};

template <typename T>
using Result = std::expected<T, Error>;

using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}

inline std::unexpected<Error> fail(Error error) {
    return std::unexpected(std::move(error));
}

// Adds a context line to a failed result; `make_context` runs only on failure,
// so the success path builds no text.
template <typename T, typename F>
Result<T> with_context(Result<T> result, F&& make_context) {
    if (!result) {
        return std::unexpected(std::move(result.error()).wrap(std::string(make_context())));
    }
    return result;
}

// Turns an absent value into an error with a fixed text.
template <typename Opt>
auto require(Opt&& value, std::string_view text) -> Result<std::decay_t<decltype(*value)>> {
    if (!value) return fail(std::string(text));
    return *std::forward<Opt>(value);
}

}  // namespace vesk

// Propagates a failed Result out of the current function:
//   VESK_TRY(auto x, load());   VESK_TRY_STATUS(save());
#define VESK_CONCAT_INNER(a, b) a##b
#define VESK_CONCAT(a, b) VESK_CONCAT_INNER(a, b)
#define VESK_TRY_IMPL(tmp, decl, expr)                                  \
    auto tmp = (expr);                                                  \
    if (!tmp) return std::unexpected(std::move(tmp).error());           \
    decl = std::move(*tmp)
#define VESK_TRY(decl, expr) VESK_TRY_IMPL(VESK_CONCAT(vesk_try_, __LINE__), decl, expr)
#define VESK_TRY_STATUS(expr)                                           \
    do {                                                                \
        auto vesk_try_status = (expr);                                  \
        if (!vesk_try_status) return std::unexpected(std::move(vesk_try_status).error()); \
    } while (0)
