#pragma once
// Test helper: the outcome of reading a JSON text as T, as one line: the
// value's diagnostic text, or "error: " and the error text.

#include <string>
#include <string_view>

#include "wire/codec.hpp"

namespace vesk::wire::testing {

template <class T>
std::string outcome(std::string_view text) {
    auto r = read_json<T>(text);
    if (!r) return "error: " + r.error().message();
    return diagnostic_text(*r);
}

struct Case {
    std::string input;
    std::string expected;
};

}  // namespace vesk::wire::testing
