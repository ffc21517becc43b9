#include "cli/lists.hpp"
#include "cli/run/session.hpp"

#include <cstdio>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/run/agent_processes.hpp"
#include "cli/connect/wire_protocol.hpp"
#include "cli/conversions.hpp"
#include "cli/exchange.hpp"
#include "cli/run/session_stream.hpp"
#include "util/log.hpp"
#include "wire/json_writer.hpp"
#include "wire/messages/c.hpp"
#include "wire/messages/core.hpp"
#include "wire/messages/session_history.hpp"
#include "wire/requests/sessions.hpp"

namespace vesk::cli {

namespace {

namespace msg = wire::msg;
namespace req = wire::req;
using Protocol = connect::WireProtocol;

// A daemon's refusal is logged at debug: the failure printed on standard
// error already says it, and under the default filter it would show twice.
std::shared_ptr<spdlog::logger> logger() { return log::get("vesk"); }

using exchange::ask;
using exchange::await_reply;
using exchange::print_err;
using exchange::print_out;
using exchange::send;

std::string_view mode_name(wire::SessionMode mode) { return wire::variant_name(mode); }

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string name_line(const wire::SessionInfo& session) {
    return session.name ? fmt::format("  Name: {}\n", shown_name(*session.name)) : std::string();
}

}  // namespace

std::string session_table(const std::vector<wire::SessionInfo>& sessions) {
    if (sessions.empty()) return "No active sessions.\n";
    std::string out = fmt::format("{:<38} {:<8} {:<8} DIR\n", "ID", "MODE", "CLIENTS");
    for (const auto& s : sessions) {
        out += fmt::format("{:<38} {:<8} {:<8} {}\n", s.id.to_string(), lower(mode_name(s.mode)), s.attached_clients,
                           shown_name(s.working_dir));
    }
    return out;
}

std::string export_json_line(const Uuid& session_id, const std::string& filename, const std::string& content) {
    std::string out;
    json::Writer writer(out);
    writer.begin_object();
    writer.key("content");
    writer.string(content);
    writer.key("filename");
    writer.string(filename);
    writer.key("session_id");
    writer.string(session_id.to_string());
    writer.end_object();
    out += '\n';
    return out;
}

Status run_session_command(const cmd::New& command, connect::DaemonConnection& connection) {
    std::string dir = absolute_path_text(command.dir);
    logger()->info("creating new session mode=pty name={} project_id= dir={}", command.name.value_or(""), dir);
    req::NewSession request{.working_dir = dir, .mode = wire::SessionMode::Pty, .name = command.name,
                            .provider = wire::AgentProvider::Claude, .hidden = false};
    VESK_TRY(auto created, ask<msg::SessionCreated>(connection, request, [](const std::string& e) {
                 logger()->debug("server returned error on new session error={}", e);
             }));
    const auto& session = created.session;
    logger()->debug("session created session_id={}", session.id.to_string());
    print_out(fmt::format("Session created: {}\n  Mode: {}\n  Dir:  {}\n{}", session.id.to_string(),
                          mode_name(session.mode), shown_name(session.working_dir), name_line(session)));
    return {};
}

Status run_session_command(const cmd::Ls&, connect::DaemonConnection& connection) {
    logger()->info("listing sessions");
    VESK_TRY(auto list, ask<msg::SessionList>(connection, req::ListSessions{}, [](const std::string& e) {
                 logger()->debug("server returned error listing sessions error={}", e);
             }));
    logger()->debug("received session list count={}", list.sessions.size());
    print_out(session_table(list.sessions));
    return {};
}

Status run_session_command(const cmd::Send& command, connect::DaemonConnection& connection) {
    std::string id = command.session.to_string();
    logger()->info("sending input to session session_id={} input_len={} detach={}", id, command.prompt.size(),
                   command.detach);
    VESK_TRY_STATUS(send(connection, req::SendInput{.session_id = command.session, .input = command.prompt}));
    if (command.detach) {
        // The input has no answer of its own; the daemon answers a connection's
        // requests in order, so the keepalive's ack comes after any refusal.
        VESK_TRY_STATUS(ask<msg::KeepaliveAck>(connection, req::Keepalive{}, [&](const std::string& e) {
            logger()->debug("server returned error sending input session_id={} error={}", id, e);
        }));
        print_out(fmt::format("Prompt sent to session {} (detached).\n", id));
        return {};
    }
    return stream_session_output(*connection.socket, false);
}

Status run_session_command(const cmd::Attach& command, connect::DaemonConnection& connection) {
    std::string id = command.session.to_string();
    logger()->info("attaching to session session_id={}", id);
    VESK_TRY(auto attached, ask<msg::Attached>(connection, req::Attach{command.session}, [&](const std::string& e) {
                 logger()->debug("server returned error on attach session_id={} error={}", id, e);
             }));
    logger()->debug("attach confirmed session_id={}", attached.session_id.to_string());
    print_err(fmt::format("Attached to session {}. Streaming output...\n", attached.session_id.to_string()));
    return stream_session_output(*connection.socket, true);
}

Status run_session_command(const cmd::Kill& command, connect::DaemonConnection& connection) {
    std::string id = command.session.to_string();
    logger()->info("killing session session_id={}", id);
    VESK_TRY(auto killed, ask<msg::SessionKilled>(connection, req::KillSession{command.session},
                                                  [&](const std::string& e) {
                                                      logger()->debug(
                                                          "server returned error killing session session_id={} error={}",
                                                          id, e);
                                                  }));
    logger()->debug("session killed session_id={}", killed.session_id.to_string());
    print_out(fmt::format("Session {} killed.\n", killed.session_id.to_string()));
    return {};
}

Status run_session_command(const cmd::Adopt& command, connect::DaemonConnection& connection) {
    std::uint32_t pid = 0;
    if (command.pid) {
        pid = *command.pid;
    } else {
        VESK_TRY(pid, select_claude_process());
    }
    logger()->info("adopting Claude process into daemon pid={} name={} dir={}", pid, command.name.value_or(""),
                   command.dir.value_or(""));
    req::AdoptSession request{.pid = pid, .name = command.name, .working_dir = command.dir};
    VESK_TRY(auto adopted, ask<msg::SessionCreated>(connection, request, [&](const std::string& e) {
                 logger()->debug("server returned error on adopt pid={} error={}", pid, e);
             }));
    const auto& session = adopted.session;
    logger()->debug("session adopted session_id={} pid={}", session.id.to_string(), pid);
    print_out(fmt::format("Session adopted: {}\n  PID:  {}\n  Mode: {}\n  Dir:  {}\n{}", session.id.to_string(), pid,
                          mode_name(session.mode), shown_name(session.working_dir), name_line(session)));
    return {};
}

Status run_session_command(const cmd::Open& command, connect::DaemonConnection& connection) {
    std::string dir = absolute_path_text(command.dir);
    std::string shell = shell_or_default(command.shell);
    logger()->info("opening terminal session dir={} name={} command={}", dir, command.name.value_or(""), shell);
    req::OpenTerminal request{.working_dir = dir, .command = shell, .args = std::nullopt, .name = command.name};
    VESK_TRY(auto opened, ask<msg::TerminalOpened>(connection, request, [](const std::string& e) {
                 logger()->debug("server returned error opening terminal error={}", e);
             }));
    const Uuid id = opened.session.id;
    logger()->debug("terminal opened session_id={} command={}", id.to_string(), shell);
    print_err(fmt::format("Terminal opened: {} ({})\nAttaching... Press Ctrl+C to detach.\n", id.to_string(), shell));
    VESK_TRY_STATUS(ask<msg::Attached>(
        connection, req::Attach{id},
        [](const std::string& e) { logger()->debug("attach error after open terminal error={}", e); },
        "attach error", "attach after open terminal"));
    return stream_session_output(*connection.socket, true);
}

Status run_session_command(const cmd::Tag& command, connect::DaemonConnection& connection) {
    std::string id = command.session.to_string();
    logger()->info("setting session tags session_id={} tags={}", id, fmt::join(command.tags, ","));
    VESK_TRY(auto updated, ask<msg::SessionTagsUpdated>(
                               connection, req::TagSession{.session_id = command.session, .tags = command.tags},
                               [&](const std::string& e) {
                                   logger()->debug("server returned error setting tags session_id={} error={}", id, e);
                               }));
    std::string reply_id = updated.session_id.to_string();
    logger()->debug("tags updated session_id={} tags={}", reply_id, fmt::join(updated.tags, ","));
    if (updated.tags.empty()) {
        print_out(fmt::format("Session {} tags cleared.\n", reply_id));
    } else {
        // Tags are anyone's text: shown as names are, so none sends the terminal a sequence.
        std::vector<std::string> shown;
        for (const auto& tag : updated.tags) shown.push_back(shown_name(tag));
        print_out(fmt::format("Session {} tags: {}\n", reply_id, fmt::join(shown, ", ")));
    }
    return {};
}

Status run_session_command(const cmd::Export& command, connect::DaemonConnection& connection) {
    std::string id = command.session.to_string();
    logger()->info("exporting session session_id={} format={}", id, command.format);
    VESK_TRY(auto exported, ask<msg::SessionExport>(connection, req::ExportSession{command.session},
                                                    [&](const std::string& e) {
                                                        logger()->debug(
                                                            "server returned error exporting session session_id={} "
                                                            "error={}",
                                                            id, e);
                                                    }));
    logger()->debug("received session export session_id={} filename={}", exported.session_id.to_string(),
                    exported.filename);
    if (command.format == "json") {
        print_out(export_json_line(exported.session_id, exported.filename, exported.content));
    } else {
        print_out(exported.content);
    }
    return {};
}

}  // namespace vesk::cli
