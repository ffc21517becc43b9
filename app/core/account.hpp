#pragma once
// The maker's account service, as far as the app needs it: the account's
// base URL and session from `account.json` in the app's configuration
// folder (written by the sign-in, which lies outside the app), and one
// request at a time under `/api/client/` with the session as a bearer token.
//
// account.json: {"account_url": "https://…", "account_session": "…"}. The
// session is kept sealed (token_vault.hpp); a plain one, as a sign-in
// writes it, is sealed in place the first time the app reads it. It never
// reaches the log.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/token_vault.hpp"
#include "util/error.hpp"
#include "wire/json.hpp"

namespace vesk::app {

inline constexpr std::string_view account_file_name = "account.json";
inline constexpr std::string_view account_path_prefix = "/api/client/";
inline constexpr std::chrono::seconds account_connect_timeout{10};
inline constexpr std::chrono::seconds account_request_timeout{60};
inline constexpr std::uint64_t account_max_answer_bytes = 32 * 1024 * 1024;

struct AccountSession {
    std::string url;      // without a trailing "/"
    std::string session;  // plain, in memory only
};

// The configured account, or none when account.json is missing, unreadable
// or names no URL or no session.
std::optional<AccountSession> load_account_session(const std::filesystem::path& config_dir, const TokenVault& vault);

struct AccountAnswer {
    long status = 0;
    json::Value body;  // null when the answer is not JSON
};

// "GET" or "PUT" under /api/client/, over https (http only to a loopback
// host), the system's trust store or UPDATE_CA_FILE's; redirects are not
// followed. Errors: a refused method, path or URL, or a request that got no
// answer.
Result<AccountAnswer> send_account_request(const AccountSession& account, std::string_view method,
                                           std::string_view path, const std::optional<json::Value>& body);

// Refuses what is not a plain path under /api/client/.
Status check_account_path(std::string_view path);

}  // namespace vesk::app
