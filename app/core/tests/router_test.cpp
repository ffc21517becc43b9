// One pushed message of each shape → the exact event name and payload.
#include <gtest/gtest.h>

#include "app/core/core_internal.hpp"
#include "app/core/event_loop.hpp"
#include "app/core/state.hpp"
#include "app/core/tests/harness.hpp"

namespace vesk::app {
namespace {

using testing::Harness;

constexpr const char* sid = "67e55044-10b1-426f-9247-bb680e5fe0c8";

std::string frame(std::uint8_t kind, std::uint64_t seq, std::string data) {
    std::string out(1, static_cast<char>(kind));
    auto id = *Uuid::parse(sid);
    for (auto b : id.bytes) out += static_cast<char>(b);
    for (int i = 7; i >= 0; --i) out += static_cast<char>((seq >> (8 * i)) & 0xFF);
    return out + data;
}

void route(Harness& h, const std::string& text) {
    auto m = wire::parse_server_message(text);
    ASSERT_TRUE(m) << text << ": " << m.error().text;
    std::promise<void> done;
    run_on_core(h.core(), [&](AppState& s) {
        spawn_task(s.executor, [](AppState& s, wire::ServerMessage m, std::promise<void>& done) -> Task<> {
            co_await handle_server_message(s, std::move(m));
            done.set_value();
        }(s, std::move(*m), done));
    });
    done.get_future().wait();
}

TEST(Router, OneMessageOfEachShape) {
    struct Case {
        std::string message;
        std::vector<std::pair<std::string, std::string>> events;  // name, payload
    } cases[] = {
        {R"({"type":"attached","session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})",
         {{"vesk:attached", R"({"session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"}}},
        {R"({"type":"session_unknown","session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})",
         {{"vesk:session-killed", R"({"session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"}}},
        {R"({"type":"redirect","leader_address":"10.0.0.7:9178"})",
         {{"vesk:redirect", R"({"leader_address":"10.0.0.7:9178"})"}}},
        {R"({"type":"error","message":"boom"})", {{"vesk:error", R"({"message":"boom"})"}}},
        {R"({"type":"error","message":"not in cluster mode"})", {}},
        {R"({"type":"tunnel_setup_ack","ok":true,"message":"m"})",
         {{"vesk:tunnel-setup-ack", R"({"message":"m","ok":true})"},
          {"vesk:cluster-action-ack", R"({"action":"enable_tunnel_cluster","message":"m","ok":true})"}}},
        {R"({"type":"frontend_diagnostics_request","request_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})",
         {{"vesk:frontend-log-request", R"({"lines":null,"request_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"}}},
        {R"({"type":"session_claimed","session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","claimed_by":"alpha"})",
         {{"vesk:session-claimed", R"({"claim_id":null,"claimed_by":"alpha","session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"}}},
        {R"({"type":"session_tags_updated","session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","tags":["a","b"]})",
         {{"vesk:session-tags-updated", R"({"session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","tags":["a","b"]})"}}},
        {R"({"type":"session_file_saved","session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","request_id":"r1","path":"/p"})",
         {{"vesk:session-file-saved", R"({"path":"/p","request_id":"r1","session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"}}},
        {R"({"type":"session_file_error","session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","request_id":"r1","message":"full"})",
         {{"vesk:session-file-error", R"({"message":"full","request_id":"r1","session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"}}},
        {R"({"type":"client_artifact","kind":"cli","platform":"linux-x64","version":"1.0","sha256":"ab","filename":"vesk","data":"aGk="})",
         {{"vesk:client-artifact", R"({"data_b64":"aGk=","filename":"vesk","kind":"cli","platform":"linux-x64","sha256":"ab","version":"1.0"})"}}},
        {R"({"type":"client_artifact_error","kind":"android_apk","platform":"android","message":"none"})",
         {{"vesk:client-artifact-error", R"({"kind":"android_apk","message":"none","platform":"android"})"}}},
        {R"({"type":"client_artifact_list","entries":[]})", {{"vesk:client-artifact-list", R"({"entries":[]})"}}},
        {R"({"type":"directory_listing","path":"/","entries":[]})", {}},
        {R"({"type":"keepalive_ack"})", {}},
        {R"({"type":"no_such_kind","x":1})", {}},
        {R"({"type":"auth_result","success":true})", {}},
    };
    for (const auto& c : cases) {
        Harness h;
        route(h, c.message);
        auto events = h.host.events();
        ASSERT_EQ(events.size(), c.events.size()) << c.message;
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].name, c.events[i].first) << c.message;
            EXPECT_EQ(events[i].payload, c.events[i].second) << c.message;
        }
    }
}

TEST(Router, BinaryOutputFrames) {
    struct Case {
        std::string bytes;
        std::optional<std::string> payload;
    } cases[] = {
        {frame(1, 7, "hi"), R"({"data":"hi","seq":7,"session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"},
        {frame(1, 0, ""), R"({"data":"","seq":0,"session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"},
        {frame(2, 1, "x"), std::nullopt},
        {frame(1, 1, "\xFF"), std::nullopt},
        {frame(1, 1, "").substr(0, 24), std::nullopt},
        {frame(3, 1, "x"), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        Harness h;
        run_on_core(h.core(), [&](AppState& s) { handle_binary_frame(s, c.bytes); });
        auto events = h.host.events();
        if (!c.payload) {
            EXPECT_TRUE(events.empty()) << c.bytes.size();
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, "vesk:output");
        EXPECT_EQ(events[0].payload, *c.payload);
    }
}

}  // namespace
}  // namespace vesk::app
