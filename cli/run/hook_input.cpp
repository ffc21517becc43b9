#include "cli/run/hook_input.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "cli/lists.hpp"
#include "cli/settings_files.hpp"
#include "util/env.hpp"

namespace vesk::cli {

namespace {

// The transcript is read through a buffer of this size.
constexpr std::size_t transcript_buffer_bytes = 8 * 1024;
constexpr std::size_t stdin_read_bytes = 64 * 1024;

const json::Value* member(const json::Value& value, std::string_view name) {
    const auto* object = value.get<json::Object>();
    if (!object) return nullptr;
    for (const auto& [key, item] : *object) {
        if (key == name) return &item;
    }
    return nullptr;
}

const std::string* string_of(const json::Value* value) { return value ? value->get<std::string>() : nullptr; }

std::optional<std::string> read_all_stdin() {
    std::string out;
    char buffer[stdin_read_bytes];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    if (!is_valid_utf8(out)) return std::nullopt;
    return out;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

const std::string* string_member(const std::optional<json::Value>& value, std::string_view name) {
    return value ? string_of(member(*value, name)) : nullptr;
}

std::optional<json::Value> parse_hook_input(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

std::optional<json::Value> read_hook_input() {
    // A person at a terminal is not a hook: never wait for them.
    if (::isatty(STDIN_FILENO)) return std::nullopt;
    auto text = read_all_stdin();
    if (!text) return std::nullopt;
    return parse_hook_input(*text);
}

std::optional<std::filesystem::path> transcript_path_of(const std::optional<json::Value>& input) {
    const auto* path = string_member(input, "transcript_path");
    if (!path) return std::nullopt;
    auto trimmed = trim_unicode(*path);
    if (trimmed.empty()) return std::nullopt;
    return std::filesystem::path(std::string(trimmed));
}

std::optional<std::filesystem::path> read_transcript_path() { return transcript_path_of(read_hook_input()); }

std::optional<std::string> assistant_text_of_line(std::string_view line) {
    if (!is_valid_utf8(line)) return std::nullopt;
    auto record = json::parse(line);
    if (!record) return std::nullopt;
    const auto* type = string_of(member(*record, "type"));
    if (!type || *type != "assistant") return std::nullopt;
    if (const auto* message = member(*record, "message")) {
        if (const auto* content = member(*message, "content")) {
            if (const auto* items = content->get<json::Array>()) {
                for (const auto& item : *items) {
                    if (const auto* text = string_of(member(item, "text"))) return *text;
                }
            }
        }
    }
    if (const auto* text = string_of(member(*record, "text"))) return *text;
    return std::nullopt;
}

Result<std::optional<std::string>> last_assistant_text(const std::filesystem::path& transcript) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(transcript.c_str(), "r"));
    if (!file) {
        return fail(Error(std::strerror(errno)).wrap(fmt::format("opening transcript {}", display_path(transcript))));
    }
    std::setvbuf(file.get(), nullptr, _IOFBF, transcript_buffer_bytes);
    std::optional<std::string> last;
    char* line = nullptr;
    std::size_t capacity = 0;
    // A read error ends the reading with what was found so far, like the end
    // of the file: the same error would only repeat.
    for (ssize_t n; (n = ::getline(&line, &capacity, file.get())) >= 0;) {
        std::string_view text(line, static_cast<std::size_t>(n));
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (auto reply = assistant_text_of_line(text)) last = std::move(reply);
    }
    std::free(line);
    return last;
}

std::optional<std::string> transcript_result(const std::optional<std::filesystem::path>& path) {
    if (!path) return std::nullopt;
    auto text = last_assistant_text(*path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::optional<std::string> hook_transcript(const std::optional<std::string>& explicit_text,
                                           const std::optional<json::Value>& input) {
    if (explicit_text) return explicit_text;
    const auto* path = string_member(input, "transcript_path");
    if (!path) return std::nullopt;
    return transcript_result(std::filesystem::path(*path));
}

}  // namespace vesk::cli
