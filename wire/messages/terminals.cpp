// Terminal resizes, resyncs, session completion and tags, and agent sessions.

#include "wire/messages/groups.hpp"
#include "wire/messages/sessions.hpp"

namespace m = vesk::wire::msg;
using vesk::wire::defaulted;
using vesk::wire::field;
using vesk::wire::optional_defaulted;

VESK_WIRE_DESCRIBE_VARIANT(m::PtyResizeBoundary, "ServerMessage", "PtyResizeBoundary", "pty_resize_boundary",
                           field<&m::PtyResizeBoundary::session_id>("session_id"),
                           field<&m::PtyResizeBoundary::seq>("seq"), field<&m::PtyResizeBoundary::cols>("cols"),
                           field<&m::PtyResizeBoundary::rows>("rows"),
                           field<&m::PtyResizeBoundary::request_id>("request_id", optional_defaulted));
VESK_WIRE_DESCRIBE_VARIANT(m::PtyResizeResult, "ServerMessage", "PtyResizeResult", "pty_resize_result",
                           field<&m::PtyResizeResult::session_id>("session_id"),
                           field<&m::PtyResizeResult::request_id>("request_id"),
                           field<&m::PtyResizeResult::status>("status"), field<&m::PtyResizeResult::cols>("cols"),
                           field<&m::PtyResizeResult::rows>("rows"),
                           field<&m::PtyResizeResult::message>("message", optional_defaulted));
VESK_WIRE_DESCRIBE_VARIANT(m::ResyncRequired, "ServerMessage", "ResyncRequired", "resync_required",
                           field<&m::ResyncRequired::session_id>("session_id"),
                           field<&m::ResyncRequired::last_seq>("last_seq"));
VESK_WIRE_DESCRIBE_VARIANT(m::SessionCompleted, "ServerMessage", "SessionCompleted", "session_completed",
                           field<&m::SessionCompleted::session_id>("session_id"),
                           field<&m::SessionCompleted::exit_code>("exit_code", optional_defaulted));
VESK_WIRE_DESCRIBE_VARIANT(m::SessionTagsUpdated, "ServerMessage", "SessionTagsUpdated", "session_tags_updated",
                           field<&m::SessionTagsUpdated::session_id>("session_id"),
                           field<&m::SessionTagsUpdated::tags>("tags"));
VESK_WIRE_DESCRIBE_VARIANT(m::AgentAuthRequired, "ServerMessage", "AgentAuthRequired", "agent_auth_required",
                           field<&m::AgentAuthRequired::session_id>("session_id"),
                           field<&m::AgentAuthRequired::run_as_user>("run_as_user", optional_defaulted),
                           field<&m::AgentAuthRequired::working_dir>("working_dir"),
                           field<&m::AgentAuthRequired::provider>("provider"),
                           field<&m::AgentAuthRequired::detail>("detail"));
VESK_WIRE_DESCRIBE_VARIANT(m::AgentLoginPrompt, "ServerMessage", "AgentLoginPrompt", "agent_login_prompt",
                           field<&m::AgentLoginPrompt::session_id>("session_id"),
                           field<&m::AgentLoginPrompt::provider>("provider"),
                           field<&m::AgentLoginPrompt::url>("url"),
                           field<&m::AgentLoginPrompt::user_code>("user_code", optional_defaulted),
                           field<&m::AgentLoginPrompt::needs_code>("needs_code"));
VESK_WIRE_DESCRIBE_VARIANT(m::AgentLoginCompleted, "ServerMessage", "AgentLoginCompleted", "agent_login_completed",
                           field<&m::AgentLoginCompleted::session_id>("session_id"),
                           field<&m::AgentLoginCompleted::success>("success"),
                           field<&m::AgentLoginCompleted::exit_code>("exit_code", optional_defaulted));
VESK_WIRE_DESCRIBE_VARIANT(m::AgentIdle, "ServerMessage", "AgentIdle", "agent_idle",
                           field<&m::AgentIdle::session_id>("session_id"),
                           field<&m::AgentIdle::chat_id>("chat_id", optional_defaulted),
                           field<&m::AgentIdle::session_name>("session_name", optional_defaulted),
                           field<&m::AgentIdle::working_dir>("working_dir"),
                           field<&m::AgentIdle::detail>("detail", defaulted));

namespace vesk::wire::messages {

void add_terminals(BodyTable<ServerKind>& t) {
    t.add<msg::PtyResizeBoundary>();
    t.add<msg::PtyResizeResult>();
    t.add<msg::ResyncRequired>();
    t.add<msg::SessionCompleted>();
    t.add<msg::SessionTagsUpdated>();
    t.add<msg::AgentAuthRequired>();
    t.add<msg::AgentLoginPrompt>();
    t.add<msg::AgentLoginCompleted>();
    t.add<msg::AgentIdle>();
}

}  // namespace vesk::wire::messages
