// `vesk profile`: saved connection profiles; `ls` and `rm` are hidden aliases.

#include "cli/tree/tree.hpp"

namespace vesk::cli {

std::vector<Command> profile_subcommands() {
    return args::list_of<Command>(
        Command{.name = "add",
                .about = "Add or update a named connection profile",
                .args = {pos("name").required().help("Profile name (e.g. \"office\", \"home\", \"work\")"),
                         opt("host").help("Daemon host address"),
                         opt("port").u16().help("Daemon port (default 9178)"),
                         opt("token").help("Auth token for this daemon"),
                         flag("tls").help("Use TLS (wss://) for this profile"),
                         opt("nodes").repeated().split(',').help(
                             "Comma-separated cluster node addresses (host:port) for multi-node mode")}},
        Command{.name = "list", .aliases = {"ls"}, .about = "List saved profiles"},
        Command{.name = "remove",
                .aliases = {"rm"},
                .about = "Remove a saved profile",
                .args = {pos("name").required().help("Profile name to remove")}},
        Command{.name = "use",
                .about = "Set the default profile (used when --profile is not specified)",
                .args = {pos("name").required().help("Profile name to use as default")}},
        Command{.name = "show",
                .about = "Show a profile's settings (token is masked)",
                .args = {pos("name").help("Profile name. Omit to show the active/default profile")}}
    );
}

args::Read<ProfileCommands> read_profile_commands(args::Matches& matches) {
    using R = args::Reader;
    namespace p = cmd::profile;
    return args::read_subcommand<ProfileCommands>(matches, {
        {"add", [](R& r) -> ProfileCommands {
             return p::Add{.name = r.need<std::string>("name"),
                           .host = r.maybe<std::string>("host"),
                           .port = r.maybe<std::uint16_t>("port"),
                           .token = r.maybe<std::string>("token"),
                           .tls = r.flag("tls"),
                           .nodes = r.maybe_list<std::string>("nodes")};
         }},
        {"list", [](R&) -> ProfileCommands { return p::List{}; }},
        {"remove", [](R& r) -> ProfileCommands { return p::Remove{.name = r.need<std::string>("name")}; }},
        {"use", [](R& r) -> ProfileCommands { return p::Use{.name = r.need<std::string>("name")}; }},
        {"show", [](R& r) -> ProfileCommands { return p::Show{.name = r.maybe<std::string>("name")}; }},
    });
}

}  // namespace vesk::cli
