// The chat update and chat context kinds: the defaults of the context
// records, the one optional field of `chat_context_file`, and the array
// forms of the messages.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "wire/messages/b_chats.hpp"
#include "wire/server_message.hpp"

namespace vesk::wire {
namespace {

std::string outcome(std::string_view text) {
    auto r = parse_server_message(text);
    if (!r) return "error: " + r.error().text;
    return r->diagnostic_text();
}

#define U1 "11111111-1111-1111-1111-111111111111"
#define T1 "2024-05-01T10:00:00Z"
#define ATTACHMENT_J \
    R"({"id":")" U1 R"(","node_label":"n","path":"/p","kind":"dir","added_at":")" T1 R"("})"

TEST(ChatContextMessages, ContextFileCachedAtIsTheOnlyDefault) {
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {R"({"type":"chat_context_file","chat_id":")" U1 R"(","path":"/a","content":"x","stale":true})",
         "ChatContextFile { chat_id: " U1 ", path: \"/a\", content: \"x\", stale: true, cached_at: None }"},
        {R"({"type":"chat_context_file","chat_id":")" U1 R"(","path":"/a","content":"x","stale":false,"cached_at":null})",
         "ChatContextFile { chat_id: " U1 ", path: \"/a\", content: \"x\", stale: false, cached_at: None }"},
        {R"(["chat_context_file",")" U1 R"(","/a","x",true])",
         "ChatContextFile { chat_id: " U1 ", path: \"/a\", content: \"x\", stale: true, cached_at: None }"},
        {R"(["chat_context_file",")" U1 R"(","/a","x"])",
         "error: invalid length 3, expected struct variant ServerMessage::ChatContextFile with 5 elements"},
        {R"({"type":"chat_context_file","chat_id":")" U1 R"(","path":"/a","content":"x","stale":1})",
         "error: invalid type: integer `1`, expected a boolean"},
        {R"({"type":"chat_updated"})", "error: missing field `chat`"},
        {R"(["chat_updated"])",
         "error: invalid length 0, expected struct variant ServerMessage::ChatUpdated with 1 element"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

TEST(ChatContextMessages, ListingReadsEntriesWithTheirDefaults) {
    auto text = R"({"type":"chat_context_listing","chat_id":")" U1 R"(","entries":[{"status":{"attachment":)" ATTACHMENT_J
        R"(,"availability":"cached","cached_at":")" T1 R"("},"files":[{"path":"/p/a","size":5}]}]})";
    auto r = parse_server_message(text);
    ASSERT_TRUE(r) << r.error().text;
    const auto* listing = r->get<msg::ChatContextListing>();
    ASSERT_NE(listing, nullptr);
    ASSERT_EQ(listing->entries.size(), 1u);
    const auto& entry = listing->entries[0];
    EXPECT_EQ(entry.status.availability, ChatAttachmentAvailability::Cached);
    EXPECT_TRUE(entry.status.cached_at.has_value());
    EXPECT_EQ(entry.status.file_count, 0u);
    EXPECT_FALSE(entry.status.message.has_value());
    EXPECT_FALSE(entry.truncated);
    ASSERT_EQ(entry.files.size(), 1u);
    EXPECT_EQ(entry.files[0].size, 5u);
    EXPECT_FALSE(entry.files[0].cached);

    EXPECT_EQ(outcome(R"({"type":"chat_context_listing","chat_id":")" U1 R"(","entries":[{"status":{"attachment":)" ATTACHMENT_J
                      R"(,"availability":"local"}}]})"),
              "error: missing field `files`");
}

}  // namespace
}  // namespace vesk::wire
