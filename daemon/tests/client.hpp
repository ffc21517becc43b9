#pragma once
// The test client of a real veskd, with typed expectations.

#include <gtest/gtest.h>

#include "daemon/testing/ws_client.hpp"
#include "wire/server_message.hpp"

namespace vesk::daemon::testing {

class Client : public WsClient {
public:
    using WsClient::WsClient;

    // The next message of T's kind (or `kind`); a failed expectation and an
    // empty body when an error or nothing came instead.
    template <class T>
    T expect(wire::ServerKind kind = T::kind, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto m = await(kind, timeout);
        EXPECT_TRUE(m) << "no " << wire::wire_name(kind);
        if (!m) return T{};
        auto* body = m->get<T>();
        EXPECT_TRUE(body) << m->diagnostic_text();
        return body ? *body : T{};
    }
};

// A text member of a message, read from its JSON form (for the kinds whose
// bodies are not described yet as well as for the others).
inline std::string member_text(const wire::ServerMessage& message, std::string_view key) {
    auto value = json::parse(wire::write_server_message(message));
    if (!value) return {};
    if (const auto* object = value->get<json::Object>()) {
        for (const auto& [k, v] : *object) {
            if (k == key && v.get<std::string>()) return *v.get<std::string>();
        }
    }
    return {};
}

}  // namespace vesk::daemon::testing
