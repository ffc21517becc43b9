#include "app/core/artifacts.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "update/remote_update.hpp"
#include "wire/codec.hpp"

namespace vesk::app {
namespace {

std::string system_error_text(int error) { return std::strerror(error); }

// One file being assembled: written in order from offset 0, its digest
// growing with every piece.
struct Transfer {
    std::FILE* file = nullptr;
    EVP_MD_CTX* digest = nullptr;
    std::uint64_t written = 0;
    std::uint64_t total_size = 0;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        if (file) std::fclose(file);
        if (digest) EVP_MD_CTX_free(digest);
    }
};

std::string hex_digest(EVP_MD_CTX* ctx) {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx, bytes, &size);
    std::string out;
    for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", bytes[i]);
    return out;
}

json::Value error_payload(const wire::msg::ClientArtifactChunk& piece, std::string message) {
    return json::Value(json::Object{{"kind", json::Value(artifact_kind_text(piece.kind))},
                                    {"platform", json::Value("")},
                                    {"message", json::Value(std::move(message))}});
}

}  // namespace

std::string artifact_kind_text(wire::ClientArtifactKind kind) { return std::string(wire::wire_name(kind)); }

struct ArtifactDownloads::Impl {
    boost::asio::thread_pool worker{1};  // one thread: pieces stay in arrival order
    std::map<std::string, std::unique_ptr<Transfer>> transfers;  // by file name; the worker's alone
};

ArtifactDownloads::ArtifactDownloads() : impl_(std::make_unique<Impl>()) {}

ArtifactDownloads::~ArtifactDownloads() { impl_->worker.join(); }

void ArtifactDownloads::write_piece(wire::msg::ClientArtifactChunk piece, Result<std::filesystem::path> folder,
                                    std::function<void(ArtifactOutcome)> done) {
    boost::asio::post(impl_->worker, [this, piece = std::move(piece), folder = std::move(folder),
                                      done = std::move(done)] { done(handle_piece(piece, folder)); });
}

ArtifactOutcome ArtifactDownloads::handle_piece(const wire::msg::ClientArtifactChunk& piece,
                                                const Result<std::filesystem::path>& folder) {
    auto fail = [&](std::string text) {
        // A failed transfer is over: a later piece must start again at 0.
        impl_->transfers.erase(piece.filename);
        return ArtifactOutcome{Event::ClientArtifactError, error_payload(piece, std::move(text))};
    };
    const std::string& name = piece.filename;
    if (auto plain = update::check_artifact_filename(name); !plain) return fail(plain.error().message());
    if (!folder) return fail(folder.error().message());
    const std::uint64_t size = piece.data.data.size();
    // The daemon's numbers are checked before anything is written: pieces
    // follow each other without gaps (no sparse file), none runs past the
    // total size, and the last one ends exactly there.
    if (piece.offset > piece.total_size || size > piece.total_size - piece.offset) {
        return fail(fmt::format("artifact piece at offset {} with {} bytes runs past its total size {}", piece.offset,
                                size, piece.total_size));
    }
    if (piece.last && piece.offset + size != piece.total_size) {
        return fail(fmt::format("artifact ends at {} bytes, short of its total size {}", piece.offset + size,
                                piece.total_size));
    }
    auto partial = *folder / (name + ".partial");
    auto it = impl_->transfers.find(name);
    if (piece.offset == 0) {
        std::error_code ec;
        std::filesystem::create_directories(*folder, ec);
        if (ec) return fail(fmt::format("create dir {} failed: {}", folder->string(), ec.message()));
        auto transfer = std::make_unique<Transfer>();
        transfer->file = std::fopen(partial.c_str(), "wb");
        if (!transfer->file) return fail(fmt::format("open {} failed: {}", partial.string(), system_error_text(errno)));
        transfer->digest = EVP_MD_CTX_new();
        if (!transfer->digest || EVP_DigestInit_ex(transfer->digest, EVP_sha256(), nullptr) != 1) {
            return fail("sha256 could not be started");
        }
        transfer->total_size = piece.total_size;
        it = impl_->transfers.insert_or_assign(name, std::move(transfer)).first;
    } else if (it == impl_->transfers.end() || it->second->written != piece.offset ||
               it->second->total_size != piece.total_size) {
        std::uint64_t written = it == impl_->transfers.end() ? 0 : it->second->written;
        return fail(fmt::format("artifact piece at offset {} does not follow the {} bytes written", piece.offset, written));
    }
    auto& transfer = *it->second;
    if (size > 0 && std::fwrite(piece.data.data.data(), 1, size, transfer.file) != size) {
        return fail("write chunk failed: " + system_error_text(errno));
    }
    EVP_DigestUpdate(transfer.digest, piece.data.data.data(), size);
    transfer.written += size;
    if (!piece.last) {
        return ArtifactOutcome{Event::ClientArtifactProgress,
                               json::Value(json::Object{{"kind", json::Value(artifact_kind_text(piece.kind))},
                                                        {"filename", json::Value(name)},
                                                        {"offset", json::Value(transfer.written)},
                                                        {"total_size", json::Value(piece.total_size)}})};
    }
    bool flushed = std::fflush(transfer.file) == 0;
    int flush_error = errno;
    std::fclose(std::exchange(transfer.file, nullptr));
    if (!flushed) return fail("write chunk failed: " + system_error_text(flush_error));
    auto digest = hex_digest(transfer.digest);
    if (digest != piece.sha256) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        return fail(fmt::format("sha256 mismatch (expected {}, got {})", piece.sha256, digest));
    }
    auto final_path = *folder / name;
    std::error_code ec;
    std::filesystem::rename(partial, final_path, ec);
    if (ec) return fail("rename to final path failed: " + ec.message());
    impl_->transfers.erase(name);
    return ArtifactOutcome{Event::ClientArtifact,
                           json::Value(json::Object{{"kind", json::Value(artifact_kind_text(piece.kind))},
                                                    {"sha256", json::Value(piece.sha256)},
                                                    {"filename", json::Value(name)},
                                                    {"path", json::Value(final_path.string())}})};
}

}  // namespace vesk::app
