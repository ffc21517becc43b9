// The command-line reader on arbitrary words and environment: it gives a
// command value or an exit (help/version with status 0 on standard output,
// a usage error with status 2 on standard error), the same for the same
// input, and never crashes.
//
// Input: pieces separated by NUL bytes; a piece that starts with \x01 is an
// environment entry NAME=VALUE, every other piece a word.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tree/cli.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words;
    std::map<std::string, std::string> env;
    while (true) {
        auto end = input.find('\0');
        std::string_view piece = input.substr(0, end);
        if (!piece.empty() && piece.front() == '\x01') {
            piece.remove_prefix(1);
            auto equals = piece.find('=');
            if (equals != std::string_view::npos) env[std::string(piece.substr(0, equals))] = std::string(piece.substr(equals + 1));
        } else {
            words.emplace_back(piece);
        }
        if (end == std::string_view::npos) break;
        input.remove_prefix(end + 1);
    }
    vesk::args::EnvFn lookup = [&](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    auto first = vesk::cli::parse_cli(words, lookup);
    auto second = vesk::cli::parse_cli(words, lookup);
    if (first.index() != second.index()) std::abort();
    if (const auto* exit = std::get_if<vesk::args::Exit>(&first)) {
        const auto& again = std::get<vesk::args::Exit>(second);
        if (exit->status != again.status || exit->out != again.out || exit->err != again.err) std::abort();
        if (exit->status == 0 && (exit->out.empty() || !exit->err.empty())) std::abort();
        if (exit->status == 2 && (exit->err.empty() || !exit->out.empty())) std::abort();
        if (exit->status != 0 && exit->status != 2) std::abort();
    } else if (!(std::get<vesk::cli::Cli>(first) == std::get<vesk::cli::Cli>(second))) {
        std::abort();
    }
    return 0;
}
