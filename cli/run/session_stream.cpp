#include "cli/run/session_stream.hpp"

#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "cli/connect/daemon_connection.hpp"
#include "cli/connect/output_frame.hpp"
#include "cli/connect/utf8.hpp"
#include "cli/connect/wire_protocol.hpp"
#include "cli/exchange.hpp"
#include "util/log.hpp"
#include "wire/messages/c.hpp"

namespace vesk::cli {

namespace {

namespace msg = wire::msg;
using Protocol = connect::WireProtocol;

constexpr std::uint8_t text_output_kind = 1;

constexpr std::string_view lost_daemon_text = "the daemon closed the connection before the session ended";

// Every chunk gets one line ending of its own, whatever it ends with.
void print_chunk(std::string_view data) {
    std::string chunk;
    chunk.reserve(data.size() + 1);
    chunk.append(data);
    chunk += '\n';
    exchange::print_out(chunk);
}

void print_status(std::string_view line) {
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

enum class Next { go_on, stop, error };

Next handle_text(const std::string& text, spdlog::logger& logger, std::string& refusal) {
    auto parsed = Protocol::parse(text);
    if (!parsed) {
        logger.warn("received non-ServerMessage text frame; printing raw error={} raw={}", parsed.error().message(),
                    text);
        print_chunk(text);
        return Next::go_on;
    }
    const auto& message = *parsed;
    if (const auto* output = message.get<msg::Output>()) {
        logger.debug("received Output message data_len={}", output->data.size());
        print_chunk(output->data);
        return Next::go_on;
    }
    if (const auto* completed = message.get<msg::SessionCompleted>()) {
        std::string code = completed->exit_code ? fmt::format("Some({})", *completed->exit_code) : "None";
        logger.info("session completed; stopping stream session_id={} exit_code={}",
                    completed->session_id.to_string(), code);
        print_status(
            fmt::format("[session {} completed (exit code: {})]\n", completed->session_id.to_string(), code));
        return Next::stop;
    }
    if (const auto* error = message.get<msg::Error>()) {
        // At debug: the "error: " line or failure that follows says the same.
        logger.debug("received Error message from server during stream error={}", error->message);
        refusal = error->message;
        return Next::error;
    }
    if (auto notice = Protocol::notice(message)) {
        std::fflush(stdout);
        connect::print_client_notice(*notice);
        return Next::go_on;
    }
    std::string rendering = message.diagnostic_text();
    logger.debug("received unexpected ServerMessage during stream msg={}", rendering);
    print_status(fmt::format("[server] {}\n", rendering));
    return Next::go_on;
}

void handle_binary(const std::string& bytes, spdlog::logger& logger) {
    auto frame = connect::decode_output_frame(bytes);
    if (!frame || frame->kind != text_output_kind) return;
    logger.debug("received Output message (binary) data_len={}", frame->data.size());
    print_chunk(connect::utf8_lossy(frame->data));
}

}  // namespace

Status stream_session_output(connect::Connection& socket, bool request_answered) {
    auto logger = log::get("vesk");
    // Output comes when the session makes it: no deadline on a stream.
    socket.set_receive_deadline(std::nullopt, "session output");
    socket.on_control = [logger](std::string_view frame_type) {
        logger->debug("ignoring non-text WebSocket frame frame_type={}", frame_type);
    };
    // A reader gone while the session is quiet ends the stream too: the
    // wait for its next output, which may never come, is cut short.
    exchange::ReaderWatch reader([&socket] { socket.interrupt(); });
    for (bool first = true;; first = false) {
        // Output that can no longer be written ends the stream: following a
        // session for a reader that is gone would run until the session ends.
        if (int error = exchange::stdout_failure()) return fail(exchange::stdout_failure_error(error));
        if (reader.gone()) return fail(exchange::reader_gone_error());
        auto frame = socket.receive();
        if (!frame && reader.gone()) return fail(exchange::reader_gone_error());
        // The daemon gone before the session ended: a script must tell that
        // from a detach, so the command fails.
        if (!frame) {
            if (frame.error().message() == connect::connection_closed_text) {
                if (socket.close_frame()) {
                    logger->debug("WebSocket close frame received frame={}", *socket.close_frame());
                } else {
                    logger->debug("WebSocket stream ended");
                }
                return fail(std::string(lost_daemon_text));
            }
            // At debug: the failure report says the same.
            logger->debug("WebSocket error during stream error={}", frame.error().message());
            return fail(std::move(frame.error()));
        }
        if (frame->kind == connect::FrameKind::binary) {
            handle_binary(frame->payload, *logger);
            continue;
        }
        std::string message;
        switch (handle_text(frame->payload, *logger, message)) {
            case Next::go_on: break;
            case Next::stop: return {};
            case Next::error:
                // An error in place of any answer is the daemon refusing the request.
                if (first && !request_answered) return fail("error: " + message);
                print_status(fmt::format("error: {}\n", message));
                return {};
        }
    }
}

}  // namespace vesk::cli
