// The account service and the remembered sync passphrase: whether the
// app's configuration names an account session, one request to the
// account service under /api/client/ (account.hpp), and the passphrase in
// the desktop's secret storage (platform/secret_store.hpp). Where no
// Secret Service answers the passphrase is simply not remembered. Neither
// the session nor the passphrase is logged.
#include "app/core/account.hpp"

#include <functional>

#include "app/core/commands.hpp"
#include "app/core/commands/blocking.hpp"
#include "app/core/state.hpp"
#include "platform/secret_store.hpp"
#include "util/log.hpp"

namespace vesk::app {
namespace {

constexpr std::string_view passphrase_key = "sync-passphrase";
constexpr std::string_view passphrase_label = "Vesk sync passphrase";
constexpr const char* not_signed_in = "not signed in to an account: the app's configuration names no account session";

json::Value signed_in_value(bool signed_in) { return json::Value(json::Object{{"signed_in", json::Value(signed_in)}}); }

// The configured account, read afresh; the page hears when whether one
// exists changed since the last read. The first read only records it: the
// page asks for the status itself when it starts.
std::optional<AccountSession> current_account(AppState& state) {
    auto account = load_account_session(state.paths.config_dir, state.vault);
    bool signed_in = account.has_value();
    bool changed = state.account_signed_in.has_value() && *state.account_signed_in != signed_in;
    state.account_signed_in = signed_in;
    if (changed) state.emit(Event::AccountSessionChanged, signed_in_value(signed_in));
    return account;
}

// Each body names its work before awaiting it: g++ 12 destroys a temporary
// in an awaited call twice.

Task<CommandAnswer> account_session_status(AppState& state, const Args&) {
    co_return answer_value(signed_in_value(refresh_account_status(state)));
}

Task<CommandAnswer> account_request(AppState& state, const Args& args) {
    VESK_ARG(auto method, args.required<std::string>("method"));
    VESK_ARG(auto path, args.required<std::string>("path"));
    VESK_ARG(auto body, args.optional<wire::Json>("body"));
    auto account = current_account(state);
    if (!account) co_return answer_error(not_signed_in);
    std::function<CommandAnswer()> work = [account = std::move(*account), method, path, body]() -> CommandAnswer {
        auto answer = send_account_request(account, method, path, body);
        if (!answer) return answer_error(answer.error().report());
        return answer_value(json::Value(json::Object{
            {"status", json::Value(static_cast<std::int64_t>(answer->status))},
            {"body", std::move(answer->body)},
        }));
    };
    auto answer = co_await run_blocking(std::move(work));
    co_return answer;
}

Task<CommandAnswer> sync_passphrase_get(AppState&, const Args&) {
    std::function<CommandAnswer()> work = [] {
        auto found = platform::desktop_secret_store()->lookup(passphrase_key);
        return answer_value(json::Value(json::Object{
            {"passphrase", found ? json::Value(std::move(*found)) : json::Value()},
        }));
    };
    auto answer = co_await run_blocking(std::move(work));
    co_return answer;
}

Task<CommandAnswer> sync_passphrase_set(AppState&, const Args& args) {
    VESK_ARG(auto passphrase, args.required<std::string>("passphrase"));
    if (passphrase.empty()) co_return answer_error("the sync passphrase is empty");
    std::function<CommandAnswer()> work = [passphrase = std::move(passphrase)] {
        bool kept = platform::desktop_secret_store()->store(passphrase_key, passphrase_label, passphrase);
        return answer_value(json::Value(json::Object{{"remembered", json::Value(kept)}}));
    };
    auto answer = co_await run_blocking(std::move(work));
    co_return answer;
}

Task<CommandAnswer> sync_passphrase_delete(AppState&, const Args&) {
    std::function<CommandAnswer()> work = [] {
        platform::desktop_secret_store()->clear(passphrase_key);
        return answer_value(json::Value(json::Object{}));
    };
    auto answer = co_await run_blocking(std::move(work));
    co_return answer;
}

constexpr CommandRow rows[] = {
    {"account_session_status", account_session_status},
    {"account_request", account_request},
    {"sync_passphrase_get", sync_passphrase_get},
    {"sync_passphrase_set", sync_passphrase_set},
    {"sync_passphrase_delete", sync_passphrase_delete},
};

}  // namespace

bool refresh_account_status(AppState& state) { return current_account(state).has_value(); }

std::span<const CommandRow> account_commands() { return rows; }

}  // namespace vesk::app
