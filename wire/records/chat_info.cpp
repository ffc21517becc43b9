#include "wire/records/chat_info.hpp"

#include "wire/engine.hpp"

using R = vesk::wire::ChatInfo;
using namespace vesk::wire;

VESK_WIRE_DESCRIBE(R, "ChatInfo",
                   field<&R::id>("id"),
                   field<&R::project_id>("project_id", optional_defaulted, flag::omit_when_absent),
                   field<&R::title>("title"),
                   field<&R::provider>("provider"),
                   field<&R::model>("model", optional),
                   field<&R::permission_mode>("permission_mode", optional_defaulted),
                   field<&R::mcp_servers>("mcp_servers", optional_defaulted),
                   field<&R::workspace_kind>("workspace_kind"),
                   field<&R::workspace_dir>("workspace_dir"),
                   field<&R::session_id>("session_id", optional),
                   field<&R::attachments>("attachments", defaulted),
                   field<&R::is_working>("is_working"),
                   field<&R::last_answer_at>("last_answer_at", optional),
                   field<&R::created_at>("created_at"),
                   field<&R::updated_at>("updated_at"));

VESK_WIRE_DEFINE(vesk::wire::ChatInfo);
