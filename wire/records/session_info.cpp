#include "wire/records/session_info.hpp"

#include "wire/engine.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE(DevServerUrl, "DevServerUrl",
                   field<&DevServerUrl::kind>("kind"),
                   field<&DevServerUrl::url>("url"));

VESK_WIRE_DESCRIBE(DevServerInfo, "DevServerInfo",
                   field<&DevServerInfo::port>("port"),
                   field<&DevServerInfo::bound_host>("bound_host"),
                   field<&DevServerInfo::urls>("urls"));

// In the array form `team_id` needs its element, so an array of 10 to 16
// values fails at position 16; the members after `team_id` may all be left
// off the end.
VESK_WIRE_DESCRIBE(SessionInfo, "SessionInfo",
                   field<&SessionInfo::id>("id"),
                   field<&SessionInfo::name>("name", optional),
                   field<&SessionInfo::mode>("mode"),
                   field<&SessionInfo::working_dir>("working_dir"),
                   field<&SessionInfo::model>("model", optional),
                   field<&SessionInfo::created_at>("created_at"),
                   field<&SessionInfo::last_active>("last_active"),
                   field<&SessionInfo::attached_clients>("attached_clients"),
                   field<&SessionInfo::adopted_pid>("adopted_pid", optional),
                   field<&SessionInfo::project_id>("project_id", optional),
                   field<&SessionInfo::run_as_user>("run_as_user", optional_defaulted),
                   field<&SessionInfo::command>("command", optional_defaulted),
                   field<&SessionInfo::node_id>("node_id", optional_defaulted),
                   field<&SessionInfo::kind>("kind", defaulted),
                   field<&SessionInfo::provider>("provider", defaulted),
                   field<&SessionInfo::hidden>("hidden", defaulted),
                   field<&SessionInfo::team_id>("team_id", optional),
                   field<&SessionInfo::is_team_leader>("is_team_leader", defaulted),
                   field<&SessionInfo::project_root>("project_root", optional_defaulted),
                   field<&SessionInfo::tags>("tags", defaulted),
                   field<&SessionInfo::dev_server>("dev_server", optional_defaulted),
                   field<&SessionInfo::claimed_by>("claimed_by", optional_defaulted),
                   field<&SessionInfo::claim_id>("claim_id", optional_defaulted),
                   field<&SessionInfo::pty_cols>("pty_cols", optional_defaulted),
                   field<&SessionInfo::pty_rows>("pty_rows", optional_defaulted),
                   field<&SessionInfo::terminal_title>("terminal_title", optional_defaulted),
                   field<&SessionInfo::agent_working>("agent_working", defaulted),
                   field<&SessionInfo::awaiting_input>("awaiting_input", defaulted),
                   field<&SessionInfo::attention_reason>("attention_reason", optional_defaulted),
                   field<&SessionInfo::attention_prompt>("attention_prompt", optional_defaulted));

VESK_WIRE_DEFINE(vesk::wire::DevServerUrl);
VESK_WIRE_DEFINE(vesk::wire::DevServerInfo);
VESK_WIRE_DEFINE(vesk::wire::SessionInfo);
