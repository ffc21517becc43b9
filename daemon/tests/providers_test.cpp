// The model-provider settings of a real veskd: where its OpenRouter key
// comes from, a key set and cleared from a client, and the key never sent
// back or written anywhere but the private file.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "daemon/tests/client.hpp"
#include "wire/messages/a_chats.hpp"
#include "wire/requests/sessions.hpp"
#include "util/files.hpp"
#include "wire/messages/b_notes.hpp"
#include "wire/requests/notes.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Client;
using Source = wire::ApiKeySource;

constexpr const char* token = "providers-test-token";

std::unique_ptr<Client> signed_in(const testing::Veskd& veskd) {
    auto c = std::make_unique<Client>(veskd.port());
    c->send(wire::req::cli_auth(token));
    EXPECT_TRUE(c->expect<m::AuthResult>(wire::ServerKind::AuthResult, 30s).success);
    return c;
}

// The settings answer, and its text as sent.
std::pair<wire::OpenRouterSettings, std::string> ask(Client& c, const wire::ClientMessage& request) {
    c.send(request);
    auto reply = c.await(wire::ServerKind::OpenRouterSettings, 30s);
    EXPECT_TRUE(reply);
    if (!reply) return {};
    auto* body = reply->get<m::OpenRouterSettings>();
    EXPECT_TRUE(body) << reply->diagnostic_text();
    return {body ? body->settings : wire::OpenRouterSettings{}, wire::write_server_message(*reply)};
}

wire::OpenRouterSettings settings(bool set, std::optional<Source> source) {
    return {.api_key_set = set, .api_key_source = source};
}

TEST(ProviderSettings, AKeyFromTheEnvironmentIsReportedAndAStoredOneTakesOverUntilCleared) {
    const std::string env_key = "sk-env-0123456789";
    const std::string stored_key = "  sk-stored-ABCDEF  ";  // blanks are part of it
    testing::Veskd veskd(token, "", {{"OPENROUTER_API_KEY", env_key}});
    auto c = signed_in(veskd);

    auto [first, first_text] = ask(*c, rq::GetOpenRouterSettings{});
    EXPECT_EQ(first, settings(true, Source::Environment));

    auto [after_set, set_text] = ask(*c, rq::SetOpenRouterSettings{stored_key});
    EXPECT_EQ(after_set, settings(true, Source::Config));
    EXPECT_EQ(set_text.find("sk-stored"), std::string::npos) << set_text;

    auto file = veskd.home() / "config" / "vesk" / "private.toml";
    auto text = read_whole_file(file);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(stored_key), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A restart keeps it.
    veskd.restart();
    c = signed_in(veskd);
    EXPECT_EQ(ask(*c, rq::GetOpenRouterSettings{}).first, settings(true, Source::Config));

    // The empty text clears the stored key: the environment's is in effect again.
    EXPECT_EQ(ask(*c, rq::SetOpenRouterSettings{""}).first, settings(true, Source::Environment));
    EXPECT_EQ(read_whole_file(file).value_or("").find("sk-stored"), std::string::npos);
    EXPECT_EQ(read_whole_file(veskd.log_path()).value_or("").find("sk-stored"), std::string::npos);
    EXPECT_EQ(read_whole_file(veskd.log_path()).value_or("").find(env_key), std::string::npos);
}

TEST(ProviderSettings, WithoutAnyKeyNothingIsSetAndNullClears) {
    testing::Veskd veskd(token, "", {{"OPENROUTER_API_KEY", std::nullopt}});
    auto c = signed_in(veskd);
    EXPECT_EQ(ask(*c, rq::GetOpenRouterSettings{}).first, settings(false, std::nullopt));
    EXPECT_EQ(ask(*c, rq::SetOpenRouterSettings{"sk-a"}).first, settings(true, Source::Config));
    EXPECT_EQ(ask(*c, rq::SetOpenRouterSettings{std::nullopt}).first, settings(false, std::nullopt));
}

TEST(ProviderSettings, AKeyOfTheConfigFileIsAConfigKey) {
    testing::Veskd veskd(token, "[openrouter]\napi_key = \"sk-config\"\n", {{"OPENROUTER_API_KEY", "sk-env"}});
    auto c = signed_in(veskd);
    auto [got, text] = ask(*c, rq::GetOpenRouterSettings{});
    EXPECT_EQ(got, settings(true, Source::Config));
    EXPECT_EQ(text.find("sk-"), std::string::npos);
}

}  // namespace
}  // namespace vesk::daemon
