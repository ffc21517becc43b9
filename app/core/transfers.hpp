#pragma once
// Files moved between the daemon and this machine: downloads fetched chunk
// by chunk into a `.partial` file that takes its final name only once the
// whole file is there, and the checks on local paths the page hands in.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/core/runtime.hpp"
#include "wire/client_message.hpp"
#include "wire/types.hpp"

namespace vesk::app {

struct AppState;
class WsWriter;

inline constexpr std::uint32_t download_chunk_len = 8388608;
inline constexpr std::size_t max_upload_bytes = 26214400;

// Builds one chunk request from its fresh request id and offset.
using ChunkRequest = std::function<wire::ClientMessage(std::string request_id, std::uint64_t offset, std::uint32_t len)>;

// The last component of `filename` ("/" and "\" both separate; empty and
// "." components skipped), or `fallback` when there is none or it is "..".
std::string last_path_component(std::string_view filename, std::string_view fallback);

// Fetches `src_path` into `dest` (an error text on failure, when no file is
// left under `dest`); emits vesk:fs-download-progress after every chunk.
Task<std::expected<void, std::string>> download_file(AppState& state, std::shared_ptr<WsWriter> writer,
                                                     std::string src_path, ChunkRequest request,
                                                     std::filesystem::path dest);

// The Downloads form: the download folder (made when missing) joined with
// the name taken from `filename`; returns the written path.
Task<std::expected<std::string, std::string>> download_to_downloads(AppState& state, std::shared_ptr<WsWriter> writer,
                                                                     std::string src_path, ChunkRequest request,
                                                                     std::string_view filename);

// The page may name only paths the user chose in a file dialog, or paths
// inside the download folder: "path not chosen by the user: {path}".
std::expected<void, std::string> check_user_path(const AppState& state, const std::string& path);

// Standard base64 with padding: "invalid base64 payload: {decoder's text}".
std::expected<wire::Bytes, std::string> decode_payload(std::string_view base64);

}  // namespace vesk::app
