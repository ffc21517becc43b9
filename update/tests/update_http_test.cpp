#include "update/update_http.hpp"

#include <string>

#include <gtest/gtest.h>

#include "util/testing/http_server.hpp"

namespace vesk::update {
namespace {

// The client against a plain local server: redirects read against the URL
// they came from, bounded bodies, and failures named by their step.
TEST(UpdateHttp, RedirectsBodiesAndFailures) {
    testing::HttpServer server(false);
    server.serve("/dir/start", {.status = 302, .location = "next"});
    server.serve("/dir/next", {.status = 301, .location = "/final?x=1"});
    server.serve("/final?x=1", {.body = "the end"});
    server.serve("/short", {.body = "abc", .truncated = true});
    server.serve("/big", {.body = std::string(2000, 'b')});
    server.serve("/missing", {.status = 404, .body = "no such file"});
    auto client = HttpClient::build(std::nullopt);
    ASSERT_TRUE(client) << client.error().report();

    auto followed = client->get(server.url("/dir/start"), {.max_body_bytes = 100});
    ASSERT_TRUE(followed) << followed.error().report();
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->body, "the end");

    auto big = client->get(server.url("/big"), {.max_body_bytes = 1000});
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message(), "response body exceeded 1000 bytes - refusing");

    std::string chunks;
    auto streamed = client->get(server.url("/big"), {.max_body_bytes = 5000, .on_chunk = [&](std::string_view c) -> Status {
                                                         chunks += c;
                                                         return {};
                                                     }});
    ASSERT_TRUE(streamed) << streamed.error().report();
    EXPECT_EQ(chunks, std::string(2000, 'b'));
    EXPECT_TRUE(streamed->body.empty());

    auto missing = client->get(server.url("/missing"), {.max_body_bytes = 100});
    ASSERT_TRUE(missing) << missing.error().report();
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "no such file");

    EXPECT_FALSE(client->get(server.url("/short"), {.max_body_bytes = 100}));

    auto refused = client->get("http://127.0.0.1:1/manifest.json", {.max_body_bytes = 100});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("connecting to 127.0.0.1:1: "), std::string::npos)
        << refused.error().message();
}


// A status is shown with its standard reason phrase, whatever the code;
// codes that no standard registers have none.
TEST(UpdateHttp, StatusLinesCarryTheStandardPhrase) {
    const std::pair<long, std::string> cases[] = {
        {404, "404 Not Found"},
        {416, "416 Range Not Satisfiable"},
        {409, "409 Conflict"},
        {413, "413 Payload Too Large"},
        {505, "505 HTTP Version Not Supported"},
        {599, "599 <unknown status code>"},
        {444, "444 <unknown status code>"},
        {299, "299 <unknown status code>"},
    };
    for (const auto& [status, line] : cases) EXPECT_EQ(status_line(status), line);
}

}  // namespace
}  // namespace vesk::update
