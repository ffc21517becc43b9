// For every described type and every message kind with a described body: a
// sample value written then read back is equal and prints the same
// diagnostic text. New types enrol themselves (VESK_WIRE_DEFINE, and the
// add<> line of a message kind), so this test grows with them.

#include <gtest/gtest.h>

#include "wire/body_table.hpp"
#include "wire/client_message.hpp"
#include "wire/registry.hpp"
#include "wire/server_message.hpp"

namespace vesk::wire {
namespace {

TEST(RoundTrip, EveryDescribedType) {
    ASSERT_FALSE(round_trip_cases().empty());
    for (const auto& c : round_trip_cases()) {
        for (const auto& failure : c.run()) ADD_FAILURE() << c.type << ": " << failure;
    }
}

template <class Kind, class Parse, class Write>
void round_trip_kinds(Parse parse, Write write) {
    for (std::size_t i = 0; i < KindSet<Kind>::count; ++i) {
        const auto& entry = body_table<Kind>()[static_cast<Kind>(i)];
        if (!entry.samples) continue;
        for (const auto& m : entry.samples()) {
            for (auto layout : {json::Layout::compact, json::Layout::pretty}) {
                std::string text = write(m, layout);
                auto back = parse(text);
                if (!back) {
                    ADD_FAILURE() << text << ": " << back.error().text;
                    continue;
                }
                EXPECT_EQ(*back, m) << text;
                EXPECT_EQ(back->diagnostic_text(), m.diagnostic_text()) << text;
            }
        }
    }
}

TEST(RoundTrip, EveryServerMessageKind) {
    round_trip_kinds<ServerKind>(parse_server_message, write_server_message);
}

TEST(RoundTrip, EveryClientMessageKind) {
    round_trip_kinds<RequestKind>(parse_client_message, serialize_client_message);
}

}  // namespace
}  // namespace vesk::wire
