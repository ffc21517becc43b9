#include "update/remote_update.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include <algorithm>
#include <cctype>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "util/log.hpp"
#include "wire/text.hpp"

namespace vesk::update {
namespace {

constexpr std::size_t manifest_excerpt_chars = 200;

// The first `count` UTF-8 characters of `text`, quoted with the diagnostic
// escapes, so a body of control characters or line breaks stays one line.
std::string quoted_excerpt(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    std::string out;
    wire::append_quoted(out, text.substr(0, i));
    return out;
}

struct DigestDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

Digest new_sha256() {
    Digest ctx(EVP_MD_CTX_new());
    if (ctx) EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    return ctx;
}

std::string finish_hex(EVP_MD_CTX* ctx) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

bool same_hex(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

Status check_artifact_filename(const std::string& name) {
    if (name.empty()) return fail("artifact has empty filename");
    if (name == "." || name == "..") return fail(fmt::format("rejecting artifact filename {}", name));
    if (name.find_first_of("/\\") != std::string::npos)
        return fail(fmt::format("rejecting artifact filename with path separator: {}", name));
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
        return fail(fmt::format("rejecting artifact filename with a drive prefix: {}", name));
    return {};
}

std::optional<std::string> current_platform_key() {
#if defined(__linux__) && defined(__x86_64__)
    return "linux-x64";
#else
    return std::nullopt;
#endif
}

const wire::RemoteArtifact* find_remote_artifact(const wire::RemoteUpdateManifest& manifest,
                                                 wire::RemoteArtifactKind kind, std::string_view platform) {
    for (const auto& artifact : manifest.artifacts) {
        if (artifact.kind == kind && artifact.platform == platform) return &artifact;
    }
    return nullptr;
}

std::string resolve_artifact_url(std::string_view manifest_url, std::string_view url) {
    if (url.starts_with("http://") || url.starts_with("https://")) return std::string(url);
    auto slash = manifest_url.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return std::string(url);
    return fmt::format("{}/{}", manifest_url.substr(0, slash), url);
}

std::string sha256_hex(std::string_view bytes) {
    auto ctx = new_sha256();
    EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
    return finish_hex(ctx.get());
}

Result<wire::RemoteUpdateManifest> fetch_remote_update_manifest(const HttpClient& client,
                                                                const std::string& manifest_url) {
    auto logger = log::get(log_module);
    logger->info("fetching remote update manifest url={}", manifest_url);
    auto response = client.get(
        manifest_url, {.time_limit = manifest_timeout,
                       .max_body_bytes = max_manifest_bytes,
                       .request_context = [&] { return fmt::format("fetching manifest from {}", manifest_url); },
                       .body_context = [&] { return fmt::format("reading manifest body from {}", manifest_url); }});
    if (!response) return fail(std::move(response.error()));
    if (response->status < 200 || response->status > 299)
        return fail(fmt::format("manifest fetch failed: HTTP {}: {}", status_line(response->status), response->body));
    auto manifest = with_context(wire::read_remote_update_manifest(response->body), [&] {
        return fmt::format("parsing manifest body as JSON (first 200 bytes: {})",
                           quoted_excerpt(response->body, manifest_excerpt_chars));
    });
    if (!manifest) return manifest;
    logger->info("remote manifest received version={} artifacts={}", manifest->version, manifest->artifacts.size());
    return manifest;
}

namespace {

// Fetches the artifact, handing each chunk to `take`, and checks its digest
// at the end. Nothing `take` was given counts until this succeeded.
Status stream_artifact(const HttpClient& client, const std::string& manifest_url, const wire::RemoteArtifact& artifact,
                       const std::function<Status(std::string_view)>& take) {
    VESK_TRY_STATUS(check_artifact_filename(artifact.filename));
    if (artifact.size > artifact_ceiling_bytes)
        return fail(fmt::format("artifact size {} exceeds remote-update ceiling of {} bytes", artifact.size,
                                artifact_ceiling_bytes));
    std::string url = resolve_artifact_url(manifest_url, artifact.url);
    log::get(log_module)
        ->info("downloading remote update artifact url={} filename={} expected_size={}", url, artifact.filename,
               artifact.size);
    auto digest = new_sha256();
    if (!digest) return fail("starting a SHA-256 digest failed");
    GetOptions options{.max_body_bytes = artifact_ceiling_bytes, .on_chunk = [&](std::string_view chunk) -> Status {
                           EVP_DigestUpdate(digest.get(), chunk.data(), chunk.size());
                           return take(chunk);
                       },
                       .request_context = [&] { return fmt::format("fetching artifact from {}", url); },
                       .body_context = [&] { return fmt::format("reading artifact chunk from {}", url); }};
    auto response = client.get(url, options);
    if (!response) {
        if (response.error().message().starts_with("response body exceeded"))
            return fail(fmt::format("artifact body exceeded {} bytes - refusing", artifact_ceiling_bytes));
        return fail(std::move(response.error()));
    }
    if (response->status < 200 || response->status > 299)
        return fail(fmt::format("artifact fetch failed: HTTP {}: {}", status_line(response->status), response->body));
    std::string got = finish_hex(digest.get());
    if (!same_hex(got, artifact.sha256))
        return fail(fmt::format("sha256 mismatch for {} (expected {}, got {})", artifact.filename, artifact.sha256, got));
    return {};
}

}  // namespace

Result<std::string> download_remote_update_artifact_bytes(const HttpClient& client, const std::string& manifest_url,
                                                          const wire::RemoteArtifact& artifact) {
    std::string bytes;
    bytes.reserve(std::min(artifact.size, first_buffer_bytes));
    VESK_TRY_STATUS(stream_artifact(client, manifest_url, artifact, [&](std::string_view chunk) -> Status {
        bytes.append(chunk);
        return {};
    }));
    return bytes;
}

Result<std::filesystem::path> download_remote_update_artifact(const HttpClient& client, const std::string& manifest_url,
                                                              const wire::RemoteArtifact& artifact,
                                                              const std::filesystem::path& folder,
                                                              const DownloadProgress& progress) {
    VESK_TRY_STATUS(check_artifact_filename(artifact.filename));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(Error(ec.message()).wrap(fmt::format("create_dir_all {}", folder.string())));
    auto final_path = folder / artifact.filename;
    auto partial = folder / (artifact.filename + ".partial");
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) return fail(Error(std::strerror(errno)).wrap(fmt::format("create {}", partial.string())));
    std::uint64_t received = 0, reported = 0;
    auto streamed = stream_artifact(client, manifest_url, artifact, [&](std::string_view chunk) -> Status {
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (!out) return fail(Error(std::strerror(errno)).wrap(fmt::format("writing {}", partial.string())));
        received += chunk.size();
        if (progress && (received - reported > progress_step_bytes || received == artifact.size)) {
            reported = received;
            progress(received, artifact.size);
        }
        return {};
    });
    out.close();
    if (!streamed) {
        // There is no resumption here: whatever came of a failed download is dropped.
        std::filesystem::remove(partial, ec);
        return fail(std::move(streamed.error()));
    }
    std::filesystem::rename(partial, final_path, ec);
    if (ec) {
        return fail(Error(ec.message()).wrap(fmt::format("rename {} -> {}", partial.string(), final_path.string())));
    }
    return final_path;
}

std::optional<std::filesystem::path> verify_file_sha256(const std::filesystem::path& path, std::string_view expected) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    auto digest = new_sha256();
    if (!digest) return std::nullopt;
    std::vector<char> block(1 << 20);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        if (in.gcount() > 0) EVP_DigestUpdate(digest.get(), block.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return std::nullopt;
    if (finish_hex(digest.get()) != expected) return std::nullopt;
    return path;
}

Result<std::filesystem::path> download_daemon_client_artifact(const DaemonArtifactDownload& d,
                                                              const DownloadProgress& progress) {
    VESK_TRY_STATUS(check_artifact_filename(d.filename));
    std::error_code ec;
    std::filesystem::create_directories(d.folder, ec);
    if (ec) return fail(fmt::format("create dir {} failed: {}", d.folder.string(), ec.message()));
    const auto final_path = d.folder / d.filename;
    const auto partial = d.folder / (d.filename + ".partial");
    if (auto staged = verify_file_sha256(final_path, d.expected_sha256)) return *staged;

    auto digest = new_sha256();
    if (!digest) return fail("sha256 unavailable");
    std::uint64_t resume = 0;
    {
        std::ifstream in(partial, std::ios::binary);
        std::vector<char> block(1 << 20);
        while (in) {
            in.read(block.data(), static_cast<std::streamsize>(block.size()));
            if (in.gcount() <= 0) break;
            EVP_DigestUpdate(digest.get(), block.data(), static_cast<std::size_t>(in.gcount()));
            resume += static_cast<std::uint64_t>(in.gcount());
        }
        if (in.bad()) {
            resume = 0;
            EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
        }
    }

    std::string url = d.base_url;
    while (url.ends_with('/')) url.pop_back();
    url += "/clients/" + d.kind + "/" + d.platform;
    auto client = HttpClient::build(d.token);
    if (!client) return fail("http request failed: " + client.error().message());

    std::ofstream out;
    std::optional<std::string> local_failure;  // ours, not the transfer's
    std::uint64_t total = 0, received = 0, reported = 0;
    bool headed = false;  // a failure after the head is the body's
    GetOptions options{.time_limit = request_timeout, .max_body_bytes = artifact_ceiling_bytes};
    if (resume > 0) options.range_from = resume;
    options.plain_http_anywhere = true;
    options.send_user_agent = false;
    options.on_head = [&](long status, std::optional<std::uint64_t> length) -> Status {
        headed = true;
        if (!(resume > 0 && status == 206)) {
            resume = 0;
            EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
        }
        total = resume + length.value_or(0);
        received = reported = resume;
        out.open(partial, std::ios::binary | (resume > 0 ? std::ios::app : std::ios::trunc));
        if (!out) {
            local_failure = fmt::format("open {} failed: {}", partial.string(), std::strerror(errno));
            return fail(*local_failure);
        }
        return {};
    };
    options.on_chunk = [&](std::string_view chunk) -> Status {
        EVP_DigestUpdate(digest.get(), chunk.data(), chunk.size());
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (!out) {
            local_failure = fmt::format("write chunk failed: {}", std::strerror(errno));
            return fail(*local_failure);
        }
        received += chunk.size();
        if (progress && (received - reported > progress_step_bytes || received == total)) {
            reported = received;
            progress(received, total);
        }
        return {};
    };
    auto response = client->get(url, options);
    out.close();
    if (local_failure) return fail(*local_failure);
    if (!response) {
        auto text = response.error().message();
        for (const auto& cause : response.error().causes()) text += ": " + cause;
        return fail((headed ? "read chunk failed: " : "http request failed: ") + text);
    }
    if (response->status < 200 || response->status > 299)
        return fail(fmt::format("http {}: {}", status_line(response->status), response->body));
    auto actual = finish_hex(digest.get());
    if (actual != d.expected_sha256) {
        std::filesystem::remove(partial, ec);
        return fail(fmt::format("sha256 mismatch (expected {}, got {})", d.expected_sha256, actual));
    }
    std::filesystem::rename(partial, final_path, ec);
    if (ec) return fail("rename to final failed: " + ec.message());
    return final_path;
}

}  // namespace vesk::update
