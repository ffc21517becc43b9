#include "app/core/args.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include "app/core/chat_inputs.hpp"
#include "app/core/profiles.hpp"
#include "app/core/project_ui_state.hpp"
#include "util/uuid.hpp"
#include "wire/records/agent_doc.hpp"
#include "wire/records/node_command.hpp"
#include "wire/records/ssh.hpp"
#include "wire/records/update_settings.hpp"
#include "wire/tagged.hpp"
#include "wire/engine.hpp"

namespace vesk::app {

void order_members(json::Value& value) {
    if (auto* elements = value.get<json::Array>()) {
        for (auto& e : *elements) order_members(e);
        return;
    }
    auto* members = value.get<json::Object>();
    if (!members) return;
    std::stable_sort(members->begin(), members->end(),
                     [](const json::Member& a, const json::Member& b) { return a.first < b.first; });
    json::Object kept;
    kept.reserve(members->size());
    for (auto& m : *members) {
        if (!kept.empty() && kept.back().first == m.first) kept.back().second = std::move(m.second);
        else kept.push_back(std::move(m));
    }
    for (auto& m : kept) order_members(m.second);
    *members = std::move(kept);
}

const json::Value* Args::find(std::string_view key) const {
    auto* members = arguments_.get<json::Object>();
    if (!members) return nullptr;
    const json::Value* found = nullptr;
    for (const auto& [name, value] : *members) {
        if (name == key) found = &value;  // the later of two wins, as in a parsed object map
    }
    return found;
}

ArgumentReadingScope::ArgumentReadingScope() { wire::reading_front_end_arguments = true; }
ArgumentReadingScope::~ArgumentReadingScope() { wire::reading_front_end_arguments = false; }

template <class T>
std::expected<T, std::string> read_arg(json::Value value) {
    ArgumentReadingScope scope;
    order_members(value);
    return wire::engine::read_member<T>(std::move(value), 0);
}

#define VESK_APP_ARG_TYPE(...) template std::expected<__VA_ARGS__, std::string> read_arg<__VA_ARGS__>(json::Value);
VESK_APP_ARG_TYPE(std::string)
VESK_APP_ARG_TYPE(bool)
VESK_APP_ARG_TYPE(std::uint16_t)
VESK_APP_ARG_TYPE(std::uint32_t)
VESK_APP_ARG_TYPE(std::uint64_t)
VESK_APP_ARG_TYPE(std::int64_t)
VESK_APP_ARG_TYPE(Uuid)
VESK_APP_ARG_TYPE(std::vector<std::string>)
VESK_APP_ARG_TYPE(std::vector<Uuid>)
VESK_APP_ARG_TYPE(wire::TeamAgent)
VESK_APP_ARG_TYPE(ConnectionProfile)
VESK_APP_ARG_TYPE(std::vector<IrohNodeArg>)
VESK_APP_ARG_TYPE(wire::AgentProvider)
VESK_APP_ARG_TYPE(wire::ChatWorkspaceKind)
VESK_APP_ARG_TYPE(wire::ChatSettings)
VESK_APP_ARG_TYPE(std::vector<wire::ChatAttachmentInput>)
VESK_APP_ARG_TYPE(std::vector<PastedFileArg>)
VESK_APP_ARG_TYPE(std::map<std::string, std::map<std::string, std::string>>)
VESK_APP_ARG_TYPE(wire::SshConnection)
VESK_APP_ARG_TYPE(wire::SshCredential)
VESK_APP_ARG_TYPE(wire::AgentDocRecord)
VESK_APP_ARG_TYPE(wire::AgentDocScope)
VESK_APP_ARG_TYPE(wire::AgentAssetKind)
VESK_APP_ARG_TYPE(wire::RemoteUpdateSettings)
VESK_APP_ARG_TYPE(wire::ClientArtifactKind)
VESK_APP_ARG_TYPE(wire::ClusterPreferences)
VESK_APP_ARG_TYPE(wire::TaskExecutor)
VESK_APP_ARG_TYPE(wire::TaskSchedule)
VESK_APP_ARG_TYPE(wire::NodeCommand)
VESK_APP_ARG_TYPE(wire::Json)
VESK_APP_ARG_TYPE(std::vector<wire::Json>)
VESK_APP_ARG_TYPE(std::map<std::string, std::string>)
VESK_APP_ARG_TYPE(std::vector<ProjectRunnerEntry>)
VESK_APP_ARG_TYPE(std::vector<ProjectCommandUsageEntry>)
#undef VESK_APP_ARG_TYPE

}  // namespace vesk::app
