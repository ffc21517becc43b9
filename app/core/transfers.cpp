#include "app/core/transfers.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/core/state.hpp"
#include "util/log.hpp"
#include "util/uuid.hpp"
#include "wire/text.hpp"

namespace vesk::app {
namespace {

namespace fs = std::filesystem;

auto logger() { return log::get("vesk_app_lib::transfers"); }

std::string os_text(int err) { return std::error_code(err, std::system_category()).message(); }

// The open file of one download; removed unless kept.
class PartialFile {
public:
    PartialFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    ~PartialFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!kept_) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }

    std::expected<void, std::string> append(const std::vector<std::uint8_t>& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            auto n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(fmt::format("failed to write download: {}", os_text(errno)));
            if (n == 0) return std::unexpected(std::string("failed to write download: failed to write whole buffer"));
            done += static_cast<std::size_t>(n);
        }
        return {};
    }

    // Closes the file and gives it its final name.
    std::expected<void, std::string> keep_as(const fs::path& dest) {
        int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return std::unexpected(fmt::format("failed to flush download: {}", os_text(errno)));
        std::error_code ec;
        fs::rename(path_, dest, ec);
        if (ec) return std::unexpected(fmt::format("failed to create {}: {}", dest.string(), ec.message()));
        kept_ = true;
        return {};
    }

private:
    int fd_;
    fs::path path_;
    bool kept_ = false;
};

std::expected<std::unique_ptr<PartialFile>, std::string> open_partial(const fs::path& dest) {
    fs::path partial = dest;
    partial += ".partial";
    int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(fmt::format("failed to create {}: {}", dest.string(), os_text(errno)));
    return std::make_unique<PartialFile>(fd, std::move(partial));
}

// The chunk that answers one request, or the download's error text.
Task<std::expected<FileChunk, std::string>> fetch_chunk(AppState& state, WsWriter& writer, const ChunkRequest& request,
                                                       std::uint64_t offset) {
    std::string id = Uuid::random_v4().to_string();
    Reply<FileChunk> reply(state.executor);
    state.pending_file_chunks.insert_or_assign(id, reply);
    wire::ClientMessage message = request(id, offset, download_chunk_len);
    auto sent = co_await writer.send_message(message);
    if (!sent) {
        state.pending_file_chunks.erase(id);
        co_return std::unexpected(sent.error().message());
    }
    auto outcome = co_await reply.wait(state.times.chunk_wait);
    if (!outcome) {
        state.pending_file_chunks.erase(id);
        co_return std::unexpected(std::string(outcome.error() == ReplyEnd::timed_out ? "timed out waiting for file chunk"
                                                                                     : "internal error: reply channel closed"));
    }
    if (!*outcome) co_return std::unexpected(outcome->error());
    co_return std::move(**outcome);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string last_path_component(std::string_view filename, std::string_view fallback) {
    // A drive ("C:") or share prefix is no component.
    if (filename.size() >= 2 && filename[1] == ':' && std::isalpha(static_cast<unsigned char>(filename[0]))) {
        filename.remove_prefix(2);
    }
    std::string_view last;
    std::size_t i = 0;
    while (i < filename.size()) {
        while (i < filename.size() && is_separator(filename[i])) ++i;
        std::size_t j = i;
        while (j < filename.size() && !is_separator(filename[j])) ++j;
        auto part = filename.substr(i, j - i);
        if (!part.empty() && part != ".") last = part;
        i = j;
    }
    if (last.empty() || last == "..") return std::string(fallback);
    return std::string(last);
}

Task<std::expected<void, std::string>> download_file(AppState& state, std::shared_ptr<WsWriter> writer,
                                                     std::string src_path, ChunkRequest request, fs::path dest) {
    auto opened = open_partial(dest);
    if (!opened) co_return std::unexpected(opened.error());
    auto file = std::move(*opened);
    std::uint64_t received = 0;
    for (;;) {
        auto chunk = co_await fetch_chunk(state, *writer, request, received);
        if (!chunk) co_return std::unexpected(chunk.error());
        // A reply for another place in the file would corrupt it.
        if (chunk->offset != received) {
            co_return std::unexpected(
                fmt::format("download out of order: asked for offset {}, got {}", received, chunk->offset));
        }
        if (!chunk->data.data.empty()) {
            if (auto ok = file->append(chunk->data.data); !ok) co_return std::unexpected(ok.error());
            received += chunk->data.data.size();
        }
        json::Object progress;
        progress.emplace_back("path", json::Value(src_path));
        progress.emplace_back("received", json::Value(received));
        progress.emplace_back("total", json::Value(chunk->total_size));
        state.emit(Event::FsDownloadProgress, json::Value(std::move(progress)));
        if (chunk->eof) {
            if (received < chunk->total_size) {
                co_return std::unexpected(
                    fmt::format("download incomplete: {} of {} bytes arrived", received, chunk->total_size));
            }
            auto kept = file->keep_as(dest);
            if (!kept) co_return std::unexpected(kept.error());
            logger()->info("download complete path={} bytes={}", dest.string(), received);
            co_return std::expected<void, std::string>{};
        }
        if (chunk->data.data.empty()) co_return std::unexpected(std::string("download stalled: empty chunk before end of file"));
    }
}

Task<std::expected<std::string, std::string>> download_to_downloads(AppState& state, std::shared_ptr<WsWriter> writer,
                                                                     std::string src_path, ChunkRequest request,
                                                                     std::string_view filename) {
    std::string name = last_path_component(filename, "download");
    auto folder = state.downloads_folder();
    if (!folder) co_return std::unexpected("resolve download dir: " + folder.error().message());
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec) co_return std::unexpected("failed to create downloads dir: " + ec.message());
    fs::path dest = *folder / name;
    auto done = co_await download_file(state, std::move(writer), std::move(src_path), std::move(request), dest);
    if (!done) co_return std::unexpected(done.error());
    co_return dest.string();
}

std::expected<void, std::string> check_user_path(const AppState& state, const std::string& path) {
    if (state.user_chosen_paths.contains(path)) return {};
    auto folder = state.downloads_folder();
    if (folder && !path.empty()) {
        std::error_code ec;
        auto base = fs::weakly_canonical(*folder, ec);
        auto target = fs::weakly_canonical(fs::absolute(fs::path(path), ec), ec);
        if (!ec) {
            auto rel = target.lexically_relative(base);
            if (!rel.empty() && *rel.begin() != ".." && rel != ".") return {};
        }
    }
    return std::unexpected("path not chosen by the user: " + path);
}

std::expected<wire::Bytes, std::string> decode_payload(std::string_view base64) {
    auto bytes = wire::base64_decode(base64);
    if (!bytes) return std::unexpected("invalid base64 payload: " + bytes.error());
    return std::move(*bytes);
}

}  // namespace vesk::app
