#include "daemon/updates/client_artifacts.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/server/auth.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "update/remote_update.hpp"
#include "wire/codec.hpp"

namespace vesk::daemon::updates {
namespace {

bool plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && name != artifact_record_name;
}

std::optional<StoredArtifact> read_entry(const std::filesystem::path& folder) {
    auto text = read_whole_file(folder / artifact_record_name);
    if (!text) return std::nullopt;
    auto info = wire::read_json<wire::ClientArtifactInfo>(*text);
    if (!info || !plain_file_name(info->filename) || !plain_platform_name(info->platform)) return std::nullopt;
    auto file = folder / info->filename;
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (ec || size != info->size) return std::nullopt;
    return StoredArtifact{std::move(*info), std::move(file)};
}

std::filesystem::path folder_of(const std::filesystem::path& root, wire::ClientArtifactKind kind,
                                std::string_view platform) {
    return root / std::string(wire::wire_name(kind)) / std::string(platform);
}

const auto& logger() {
    static auto l = log::get("veskd::updates");
    return l;
}

// A wrong token from `group`: counted, and how long (in whole seconds, at
// least one) before its next attempt would have been taken; 0 when this
// one's turn had come.
std::chrono::seconds refused_attempt(AuthThrottle& throttle, const std::string& group) {
    auto now = std::chrono::steady_clock::now();
    auto wait = throttle.admit(group, now);
    if (auto quiet = throttle.failed(group, now)) {
        logger()->warn("a wrong bearer token for /clients/ from {}{}", group,
                       *quiet ? fmt::format(" ({} more failures since the last line)", *quiet) : "");
    }
    if (wait <= std::chrono::steady_clock::duration::zero()) return std::chrono::seconds(0);
    return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(wait));
}

}  // namespace

bool plain_platform_name(std::string_view platform) {
    if (platform.empty() || platform == "." || platform == "..") return false;
    return std::all_of(platform.begin(), platform.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    });
}

std::vector<wire::ClientArtifactInfo> ClientArtifacts::list() const {
    std::lock_guard lock(mutex_);
    std::vector<wire::ClientArtifactInfo> out;
    for (auto kind : wire::Codec<wire::ClientArtifactKind>::samples()) {
        std::error_code ec;
        std::vector<std::filesystem::path> folders;
        for (const auto& entry : std::filesystem::directory_iterator(root_ / std::string(wire::wire_name(kind)), ec)) {
            folders.push_back(entry.path());
        }
        std::sort(folders.begin(), folders.end());
        for (const auto& folder : folders) {
            auto entry = read_entry(folder);
            // A record filed under another kind or platform is not believed.
            if (entry && entry->info.kind == kind && folder.filename() == entry->info.platform) {
                out.push_back(std::move(entry->info));
            }
        }
    }
    return out;
}

std::optional<StoredArtifact> ClientArtifacts::find(wire::ClientArtifactKind kind, std::string_view platform) const {
    if (!plain_platform_name(platform)) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto entry = read_entry(folder_of(root_, kind, platform));
    if (!entry || entry->info.kind != kind || entry->info.platform != platform) return std::nullopt;
    return entry;
}

Status ClientArtifacts::store(wire::ClientArtifactInfo info, std::string_view bytes) {
    if (!plain_platform_name(info.platform)) return fail(fmt::format("refusing artifact platform \"{}\"", info.platform));
    if (!plain_file_name(info.filename)) return fail(fmt::format("refusing artifact file name \"{}\"", info.filename));
    info.size = bytes.size();
    info.sha256 = update::sha256_hex(bytes);
    std::lock_guard lock(mutex_);
    auto folder = folder_of(root_, info.kind, info.platform);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(Error(ec.message()).wrap(fmt::format("creating {}", folder.string())));
    // The record goes last: until it names the new file, the old entry stands.
    auto old = read_entry(folder);
    VESK_TRY_STATUS(write_file_atomically(folder / info.filename, bytes, 0755));
    VESK_TRY_STATUS(write_file_atomically(folder / artifact_record_name, wire::to_json(info), 0644));
    if (old && old->info.filename != info.filename) std::filesystem::remove(old->file, ec);
    return {};
}

std::optional<HttpGetAnswer> client_artifact_answer(const HttpGetRequest& ask, const DaemonConfig& config,
                                                    const ClientArtifacts& artifacts, AuthThrottle* throttle) {
    constexpr std::string_view prefix = "/clients/";
    if (!ask.path.starts_with(prefix)) return std::nullopt;
    std::string_view rest = std::string_view(ask.path).substr(prefix.size());
    constexpr std::string_view bearer = "Bearer ";
    std::string_view presented = ask.authorization;
    bool shown = presented.starts_with(bearer);
    auto group = address_group(address_of_peer(ask.peer));
    if (!shown || match_token(config, presented.substr(bearer.size())) == TokenMatch::none) {
        if (shown && throttle) {
            if (auto wait = refused_attempt(*throttle, group); wait.count() > 0) {
                return HttpGetAnswer{.status = 429,
                                     .body = "too many wrong tokens from this address\n",
                                     .headers = {{"Retry-After", std::to_string(wait.count())}}};
            }
        }
        return HttpGetAnswer{.status = 401, .body = "a bearer token of this node is required\n"};
    }
    if (throttle) throttle->succeeded(group);
    auto slash = rest.find('/');
    auto not_here = HttpGetAnswer{.status = 404, .body = "no such client artifact\n"};
    if (slash == std::string_view::npos) return not_here;
    auto kind = wire::parse_wire_name<wire::ClientArtifactKind>(rest.substr(0, slash));
    if (!kind) return not_here;
    auto found = artifacts.find(*kind, rest.substr(slash + 1));
    if (!found) return not_here;
    return HttpGetAnswer{.status = 200,
                         .content_type = "application/octet-stream",
                         .file = found->file,
                         .headers = {{"Content-Disposition", fmt::format("attachment; filename=\"{}\"", found->info.filename)},
                                     {"X-Vesk-Sha256", found->info.sha256},
                                     {"X-Vesk-Version", found->info.version}}};
}

}  // namespace vesk::daemon::updates
