#pragma once
// Client artifacts that arrive in pieces: each piece is checked against the
// transfer so far (contiguous from offset 0, never past the total size),
// written, and fed to a running SHA-256, all on a worker thread of its own
// so the reader task never waits on the disk or the digest.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/core/events.hpp"
#include "util/error.hpp"
#include "wire/json.hpp"
#include "wire/messages/updates.hpp"

namespace vesk::app {

// What a piece ends in: one event with its payload.
struct ArtifactOutcome {
    Event event;
    json::Value payload;
};

class ArtifactDownloads {
public:
    ArtifactDownloads();
    ~ArtifactDownloads();  // waits for the piece being written
    ArtifactDownloads(const ArtifactDownloads&) = delete;
    ArtifactDownloads& operator=(const ArtifactDownloads&) = delete;

    // Handles one piece on the worker, in arrival order; `done` runs on the
    // worker with the outcome (the caller posts it where it must go).
    // `folder` is the downloads folder, or the failure to find it.
    void write_piece(wire::msg::ClientArtifactChunk piece, Result<std::filesystem::path> folder,
                     std::function<void(ArtifactOutcome)> done);

    // The same work inline, for tests and for the worker itself.
    ArtifactOutcome handle_piece(const wire::msg::ClientArtifactChunk& piece,
                                 const Result<std::filesystem::path>& folder);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The artifact's kind as its wire text ("cli", "app_installer", "android_apk").
std::string artifact_kind_text(wire::ClientArtifactKind kind);

}  // namespace vesk::app
