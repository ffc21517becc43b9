#pragma once
// Shared pieces of the reading rules, used by the engine templates.

#include <cstdint>
#include <string>
#include <string_view>

#include "wire/codec.hpp"

namespace vesk::wire {

// "invalid type: {unexpected}, expected {expected}"
std::string invalid_type(const json::Value& v, std::string_view expected);
ReadResult<std::uint64_t> read_unsigned(json::Value&& v, std::uint64_t max, std::string_view expected);
ReadResult<std::int64_t> read_signed(json::Value&& v, std::int64_t min, std::int64_t max, std::string_view expected);
ReadResult<std::string> read_string(json::Value&& v);
// The variant of a tag value: a wire name or a declaration index.
ReadResult<std::size_t> read_variant_identifier(json::Value&& v, const std::string_view* names, std::size_t n);
// A UUID from its text (the member's string): the error names the fault.
ReadResult<Uuid> read_uuid_text(std::string_view text);
// "1 element" or "{n} elements"
std::string elements_text(std::size_t n);

}  // namespace vesk::wire
