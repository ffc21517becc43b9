#include "daemon/sessions/session_info.hpp"

#include "wire/json_writer.hpp"
#include "wire/server_message.hpp"

namespace vesk::daemon {

wire::Timestamp to_timestamp(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    auto since = t.time_since_epoch();
    auto seconds = floor<std::chrono::seconds>(since);
    return {.seconds = seconds.count(),
            .nanos = static_cast<std::uint32_t>(duration_cast<nanoseconds>(since - seconds).count())};
}

std::optional<Uuid> node_uuid(const DaemonContext& context) {
    auto id = Uuid::parse(context.node_id);
    if (!id) return std::nullopt;
    return *id;
}

wire::SessionInfo session_info(const SessionRecord& r, const DaemonContext& context) {
    return session_info(r, node_uuid(context));
}

namespace {

std::chrono::system_clock::time_point from_timestamp(const wire::Timestamp& t) {
    using namespace std::chrono;
    return system_clock::time_point(duration_cast<system_clock::duration>(seconds(t.seconds) + nanoseconds(t.nanos)));
}

}  // namespace

SessionRecord session_record(const wire::SessionInfo& info) {
    SessionRecord r;
    r.id = info.id;
    r.name = info.name;
    r.working_dir = info.working_dir;
    r.created_at = from_timestamp(info.created_at);
    r.last_active = from_timestamp(info.last_active);
    r.command = info.command;
    if (const auto* shell = std::get_if<wire::terminal_kind::Shell>(&info.kind)) {
        r.argv.push_back(shell->command);
        if (shell->args) r.argv.insert(r.argv.end(), shell->args->begin(), shell->args->end());
    }
    r.hidden = info.hidden;
    r.tags = info.tags;
    r.project_id = info.project_id;
    r.claimed_by = info.claimed_by;
    r.claim_id = info.claim_id;
    if (info.pty_cols && info.pty_rows) r.size = {*info.pty_cols, *info.pty_rows};
    r.awaiting_input = info.awaiting_input;
    r.attention_reason = info.attention_reason;
    r.attention_prompt = info.attention_prompt;
    return r;
}

wire::SessionInfo session_info(const SessionRecord& r, std::optional<Uuid> node_id) {
    wire::SessionInfo info;
    info.id = r.id;
    info.name = r.name;
    info.mode = wire::SessionMode::Pty;
    info.working_dir = r.working_dir.string();
    info.created_at = to_timestamp(r.created_at);
    info.last_active = to_timestamp(r.last_active);
    info.attached_clients = r.attached_clients;
    info.command = r.command;
    info.node_id = node_id;
    info.project_id = r.project_id;
    wire::terminal_kind::Shell shell;
    if (!r.argv.empty()) {
        shell.command = r.argv.front();
        shell.args = std::vector<std::string>(r.argv.begin() + 1, r.argv.end());
    }
    info.kind = std::move(shell);
    if (r.agent) {
        info.mode = wire::SessionMode::Sdk;
        info.provider = r.agent->provider;
        info.model = r.agent->model;
        info.agent_working = r.agent->working;
        info.kind = wire::terminal_kind::Claude{};
    }
    if (r.adopted_pid) {
        info.mode = wire::SessionMode::Adopted;
        info.adopted_pid = r.adopted_pid;
    }
    info.hidden = r.hidden;
    info.tags = r.tags;
    info.claimed_by = r.claimed_by;
    info.claim_id = r.claim_id;
    info.pty_cols = r.size.cols;
    info.pty_rows = r.size.rows;
    info.awaiting_input = r.awaiting_input;
    info.attention_reason = r.attention_reason;
    info.attention_prompt = r.attention_prompt;
    return info;
}

std::string session_list_text(const DaemonContext& context, std::size_t size_hint) {
    std::string out;
    out.reserve(size_hint);
    json::Writer w(out);
    w.begin_object();
    w.key("type");
    w.string(wire::wire_name(wire::ServerKind::SessionList));
    w.key("sessions");
    w.begin_array();
    auto node_id = node_uuid(context);
    context.sessions.each_record(
        [&](const SessionRecord& r) { wire::Codec<wire::SessionInfo>::write(w, session_info(r, node_id)); });
    w.end_array();
    w.end_object();
    return out;
}

}  // namespace vesk::daemon
