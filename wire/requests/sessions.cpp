// Field tables of the session and terminal requests: authenticating a connection, creating and driving sessions, following and paging their output.

#include "wire/requests/sessions.hpp"

#include "wire/requests/groups.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE_VARIANT(req::Auth, "ClientMessage", "Auth", "auth",
                           field<&req::Auth::token>("token"),
                           field<&req::Auth::client_name>("client_name", optional),
                           field<&req::Auth::prefer_leader>("prefer_leader"),
                           field<&req::Auth::client_kind>("client_kind", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::NewSession, "ClientMessage", "NewSession", "new_session",
                           field<&req::NewSession::working_dir>("working_dir"),
                           field<&req::NewSession::mode>("mode"),
                           field<&req::NewSession::name>("name", optional),
                           field<&req::NewSession::arguments>("arguments", optional),
                           field<&req::NewSession::command>("command", optional),
                           field<&req::NewSession::project_id>("project_id", optional),
                           field<&req::NewSession::run_as_user>("run_as_user", optional),
                           field<&req::NewSession::node_id>("node_id", optional),
                           field<&req::NewSession::cols>("cols", optional),
                           field<&req::NewSession::rows>("rows", optional),
                           field<&req::NewSession::provider>("provider"),
                           field<&req::NewSession::resume_id>("resume_id", optional),
                           field<&req::NewSession::hidden>("hidden"),
                           field<&req::NewSession::tags>("tags"));
VESK_WIRE_DESCRIBE_VARIANT(req::Attach, "ClientMessage", "Attach", "attach",
                           field<&req::Attach::session_id>("session_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::Detach, "ClientMessage", "Detach", "detach",
                           field<&req::Detach::session_id>("session_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::OpenSession, "ClientMessage", "OpenSession", "open_session",
                           field<&req::OpenSession::session_id>("session_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::CloseSession, "ClientMessage", "CloseSession", "close_session",
                           field<&req::CloseSession::session_id>("session_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::SendInput, "ClientMessage", "SendInput", "send_input",
                           field<&req::SendInput::session_id>("session_id"),
                           field<&req::SendInput::input>("input"),
                           field<&req::SendInput::connection_id>("connection_id", optional, flag::omit_when_absent));
VESK_WIRE_DESCRIBE_VARIANT(req::ListSessions, "ClientMessage", "ListSessions", "list_sessions");
VESK_WIRE_DESCRIBE_VARIANT(req::KillSession, "ClientMessage", "KillSession", "kill_session",
                           field<&req::KillSession::session_id>("session_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::AdoptSession, "ClientMessage", "AdoptSession", "adopt_session",
                           field<&req::AdoptSession::pid>("pid"),
                           field<&req::AdoptSession::name>("name", optional),
                           field<&req::AdoptSession::working_dir>("working_dir", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::RenameSession, "ClientMessage", "RenameSession", "rename_session",
                           field<&req::RenameSession::session_id>("session_id"),
                           field<&req::RenameSession::name>("name"));
VESK_WIRE_DESCRIBE_VARIANT(req::TagSession, "ClientMessage", "TagSession", "tag_session",
                           field<&req::TagSession::session_id>("session_id"),
                           field<&req::TagSession::tags>("tags"));
VESK_WIRE_DESCRIBE_VARIANT(req::SetSessionAttention, "ClientMessage", "SetSessionAttention", "set_session_attention",
                           field<&req::SetSessionAttention::session_id>("session_id"),
                           field<&req::SetSessionAttention::waiting>("waiting"),
                           field<&req::SetSessionAttention::reason>("reason", optional),
                           field<&req::SetSessionAttention::prompt>("prompt", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::ClaimSession, "ClientMessage", "ClaimSession", "claim_session",
                           field<&req::ClaimSession::session_id>("session_id"),
                           field<&req::ClaimSession::client_name>("client_name", optional),
                           field<&req::ClaimSession::connection_id>("connection_id", optional, flag::omit_when_absent),
                           field<&req::ClaimSession::reclaim_connection_ids>("reclaim_connection_ids"),
                           field<&req::ClaimSession::force>("force"));
VESK_WIRE_DESCRIBE_VARIANT(req::SendPtyInput, "ClientMessage", "SendPtyInput", "send_pty_input",
                           field<&req::SendPtyInput::session_id>("session_id"),
                           field<&req::SendPtyInput::data>("data"),
                           field<&req::SendPtyInput::connection_id>("connection_id", optional, flag::omit_when_absent));
VESK_WIRE_DESCRIBE_VARIANT(req::ResizePty, "ClientMessage", "ResizePty", "resize_pty",
                           field<&req::ResizePty::session_id>("session_id"),
                           field<&req::ResizePty::request_id>("request_id"),
                           field<&req::ResizePty::rows>("rows"),
                           field<&req::ResizePty::cols>("cols"),
                           field<&req::ResizePty::connection_id>("connection_id", optional, flag::omit_when_absent));
VESK_WIRE_DESCRIBE_VARIANT(req::SubscribeOutput, "ClientMessage", "SubscribeOutput", "subscribe_output",
                           field<&req::SubscribeOutput::session_id>("session_id"),
                           field<&req::SubscribeOutput::from_seq>("from_seq", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::UnsubscribeOutput, "ClientMessage", "UnsubscribeOutput", "unsubscribe_output",
                           field<&req::UnsubscribeOutput::session_id>("session_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::OpenTerminal, "ClientMessage", "OpenTerminal", "open_terminal",
                           field<&req::OpenTerminal::working_dir>("working_dir"),
                           field<&req::OpenTerminal::command>("command"),
                           field<&req::OpenTerminal::args>("args", optional),
                           field<&req::OpenTerminal::name>("name", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::ListProcesses, "ClientMessage", "ListProcesses", "list_processes");
VESK_WIRE_DESCRIBE_VARIANT(req::GetSessionHistory, "ClientMessage", "GetSessionHistory", "get_session_history",
                           field<&req::GetSessionHistory::session_id>("session_id"),
                           field<&req::GetSessionHistory::limit>("limit", optional),
                           field<&req::GetSessionHistory::client_cols>("client_cols", optional),
                           field<&req::GetSessionHistory::tail_rows>("tail_rows", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::GetSessionHistoryPage, "ClientMessage", "GetSessionHistoryPage", "get_session_history_page",
                           field<&req::GetSessionHistoryPage::session_id>("session_id"),
                           field<&req::GetSessionHistoryPage::client_cols>("client_cols", optional),
                           field<&req::GetSessionHistoryPage::generation>("generation"),
                           field<&req::GetSessionHistoryPage::before_row>("before_row"),
                           field<&req::GetSessionHistoryPage::max_rows>("max_rows"));
VESK_WIRE_DESCRIBE_VARIANT(req::ExportSession, "ClientMessage", "ExportSession", "export_session",
                           field<&req::ExportSession::session_id>("session_id"));
VESK_WIRE_DESCRIBE_VARIANT(req::Keepalive, "ClientMessage", "Keepalive", "keepalive");
VESK_WIRE_DESCRIBE_VARIANT(req::SaveSessionFile, "ClientMessage", "SaveSessionFile", "save_session_file",
                           field<&req::SaveSessionFile::session_id>("session_id"),
                           field<&req::SaveSessionFile::request_id>("request_id"),
                           field<&req::SaveSessionFile::filename>("filename"),
                           field<&req::SaveSessionFile::data>("data"));

namespace vesk::wire::requests {

void add_sessions(BodyTable<RequestKind>& t) {
    t.add<req::Auth>();
    t.add<req::NewSession>();
    t.add<req::Attach>();
    t.add<req::Detach>();
    t.add<req::OpenSession>();
    t.add<req::CloseSession>();
    t.add<req::SendInput>();
    t.add<req::ListSessions>();
    t.add<req::KillSession>();
    t.add<req::AdoptSession>();
    t.add<req::RenameSession>();
    t.add<req::TagSession>();
    t.add<req::SetSessionAttention>();
    t.add<req::ClaimSession>();
    t.add<req::SendPtyInput>();
    t.add<req::ResizePty>();
    t.add<req::SubscribeOutput>();
    t.add<req::UnsubscribeOutput>();
    t.add<req::OpenTerminal>();
    t.add<req::ListProcesses>();
    t.add<req::GetSessionHistory>();
    t.add<req::GetSessionHistoryPage>();
    t.add<req::ExportSession>();
    t.add<req::Keepalive>();
    t.add<req::SaveSessionFile>();
}

}  // namespace vesk::wire::requests
