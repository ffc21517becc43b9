#include "cli/args/matches.hpp"

namespace vesk::args {

const ArgValues* Matches::find(std::string_view id) const {
    auto found = values_.find(id);
    return found == values_.end() ? nullptr : &found->second;
}

Error missing_required(std::string_view id) {
    return {ErrorKind::MissingRequiredArgument, fmt::format("the following required argument was not provided: {}", id)};
}

Error missing_subcommand() {
    return {ErrorKind::MissingSubcommand, "a subcommand is required but one was not provided"};
}

Error unrecognized_subcommand(std::string_view word) {
    return {ErrorKind::InvalidSubcommand, fmt::format("the subcommand '{}' wasn't recognized", word)};
}

}  // namespace vesk::args
