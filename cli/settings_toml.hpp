#pragma once
// Parsing one settings file's text with toml++, its error as a value.
// Included only by the two readers of settings files.

#include <string>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "util/error.hpp"

namespace vesk::cli {

// The reader's message with the line and column it names.
inline Result<toml::table> parse_toml_text(const std::string& text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        return fail(fmt::format("{} at line {}, column {}", e.description(), e.source().begin.line,
                                e.source().begin.column));
    }
}

}  // namespace vesk::cli
