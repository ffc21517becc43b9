#pragma once
// The test client of a real veskd, with typed expectations.

#include <algorithm>
#include <initializer_list>
#include <optional>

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
    T expect(wire::ServerKind kind = T::kind, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        auto m = await(kind, timeout);
        EXPECT_TRUE(m) << "no " << wire::wire_name(kind);
        if (!m) return T{};
        auto* body = m->get<T>();
        EXPECT_TRUE(body) << m->diagnostic_text();
        return body ? *body : T{};
    }

    // The next message of one of `kinds`, the others passed over; none when
    // nothing comes within `timeout` of the last message or the daemon ends.
    std::optional<wire::ServerMessage> next_of(std::initializer_list<wire::ServerKind> kinds,
                                               std::chrono::milliseconds timeout) {
        while (auto frame = next(timeout)) {
            if (std::find(kinds.begin(), kinds.end(), frame->kind()) != kinds.end()) return frame->message();
        }
        return std::nullopt;
    }
};

}  // namespace vesk::daemon::testing
