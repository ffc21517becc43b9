#include "app/core/commands/node_args.hpp"

namespace vesk::app {

ArgResult<std::optional<Uuid>> parse_optional_node_id(const Args& args) {
    auto text = args.optional<std::string>("nodeId");
    if (!text) return std::unexpected(text.error());
    if (!*text || (*text)->empty()) return std::optional<Uuid>();
    auto id = Uuid::parse(**text);
    if (!id) return std::unexpected("invalid node_id: " + id.error().message());
    return std::optional<Uuid>(*id);
}

ArgResult<Uuid> parse_id_arg(const Args& args, std::string_view key, std::string_view prefix) {
    auto text = args.required<std::string>(key);
    if (!text) return std::unexpected(text.error());
    auto id = Uuid::parse(*text);
    if (!id) return std::unexpected(std::string(prefix) + id.error().message());
    return *id;
}

ArgResult<std::vector<Uuid>> parse_id_list(const std::vector<std::string>& texts) {
    std::vector<Uuid> out;
    for (const auto& text : texts) {
        auto id = Uuid::parse(text);
        if (!id) return std::unexpected("invalid id: " + id.error().message());
        out.push_back(*id);
    }
    return out;
}

}  // namespace vesk::app
