#pragma once
// What the agent hooks read: the hook's JSON object on standard input (never
// from an interactive terminal) and the text of the agent's last reply in
// its transcript, a file of JSON lines.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "wire/json.hpp"

namespace vesk::cli {

// One JSON value with nothing but blanks after it; none otherwise.
std::optional<json::Value> parse_hook_input(std::string_view text);

// Standard input read to its end as parse_hook_input reads it; none at
// once, without reading, when standard input is a terminal.
std::optional<json::Value> read_hook_input();

// The hook input's "transcript_path", trimmed; none when absent, not a
// string or blank.
std::optional<std::filesystem::path> transcript_path_of(const std::optional<json::Value>& input);
std::optional<std::filesystem::path> read_transcript_path();

// The reply text of one transcript line, when it is an assistant record that has one.
std::optional<std::string> assistant_text_of_line(std::string_view line);

// The last assistant reply in the transcript; fails only when the file
// cannot be opened ("opening transcript {}").
Result<std::optional<std::string>> last_assistant_text(const std::filesystem::path& transcript);

// The last assistant reply of the transcript at `path`; none when there is
// no path or the file cannot be read.
std::optional<std::string> transcript_result(const std::optional<std::filesystem::path>& path);

// `explicit_text` when given; else the transcript result of the hook
// input's "transcript_path" (untrimmed) when it is a string; else none.
std::optional<std::string> hook_transcript(const std::optional<std::string>& explicit_text,
                                           const std::optional<json::Value>& input);

// A string member of a JSON object (the first of that name); none otherwise.
const std::string* string_member(const std::optional<json::Value>& value, std::string_view name);

}  // namespace vesk::cli
