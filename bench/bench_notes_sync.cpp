// The notes sync against an S3-compatible server on loopback (s3rver, the
// notes tests' server): a thousand notes pushed by one daemon and pulled into
// an empty vault by another, beside an independent client (the AWS SDK's)
// reading the same thousand objects from the same server. Needs node and the
// packages of daemon/notes/tests/s3 (scripts/bench installs them).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "daemon/testing/s3_server.hpp"
#include "daemon/testing/ws_client.hpp"
#include "util/testing/support.hpp"
#include "wire/messages/b_notes.hpp"
#include "wire/requests/notes.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vesk::daemon::testing::S3Server;
using vesk::daemon::testing::Veskd;
using vesk::daemon::testing::WsClient;
namespace fs = std::filesystem;
namespace m = vesk::wire::msg;
namespace rq = vesk::wire::req;

constexpr const char* token = "bench-notes-token";
constexpr int notes = 1000;
const fs::path s3_dir = VESK_NOTES_S3_DIR;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Node {
    Veskd veskd{token};
    vesk::testing::TempDir work;
    fs::path vault = work.path() / "vault";
    std::unique_ptr<WsClient> client = [this] {
        auto c = std::make_unique<WsClient>(veskd.port());
        c->authenticate(token);
        return c;
    }();

    bool configure(int s3_port) {
        client->send(rq::SetNotesSettings{.enabled = true,
                                          .local_dir = vault.string(),
                                          .user = "",
                                          .bucket = "notes/bench",
                                          .endpoint = fmt::format("http://127.0.0.1:{}", s3_port),
                                          .region = "us-east-1",
                                          .access_key = "S3RVER",
                                          .secret_key = "S3RVER",
                                          .sync_interval_secs = 86400,
                                          .node_id = std::nullopt});
        auto s = client->await_body<m::NotesSettings>(30s);
        return s && s->settings.sync_enabled;
    }
    // Milliseconds of one sync, or nothing when it failed or moved fewer notes.
    std::optional<double> sync(vesk::wire::NotesSyncDirection direction) {
        auto start = Clock::now();
        client->send(rq::SyncNotes{.direction = direction, .node_id = {}});
        auto r = client->await_body<m::NotesSyncResult>(10min);
        double took = ms_since(start);
        if (!r || r->error || r->pushed + r->pulled < static_cast<std::uint32_t>(notes)) {
            fmt::print(stderr, "sync failed: {}\n", r && r->error ? *r->error : "no result");
            return std::nullopt;
        }
        return took;
    }
};

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!fs::exists(s3_dir / "node_modules" / "s3rver") || !fs::exists(s3_dir / "node_modules" / "@aws-sdk" / "client-s3")) {
        fmt::print("notes sync: skipped (the packages of {} are not installed)\n", s3_dir.string());
        return 0;
    }
    S3Server s3(s3_dir);
    if (!s3.port()) return 1;
    Node a, b;
    for (int i = 0; i < notes; ++i) {
        auto path = a.vault / fmt::format("folder {}", i % 10) / fmt::format("note-{:04}.md", i);
        fs::create_directories(path.parent_path());
        std::ofstream(path) << fmt::format("# Note {}\n\nA line of the note {}.\n", i, std::string(i % 50, 'x'));
    }
    if (!a.configure(s3.port()) || !b.configure(s3.port())) return 1;
    auto pushed = a.sync(vesk::wire::NotesSyncDirection::Push);
    auto pulled = b.sync(vesk::wire::NotesSyncDirection::Pull);
    if (!pushed || !pulled) return 1;
    // The same objects listed and read by the AWS SDK's client.
    auto start = Clock::now();
    auto out = s3.read_objects("bench/", 10min);
    double sdk = ms_since(start);
    if (out.exit_code != 0) {
        fmt::print(stderr, "the AWS SDK's read failed: {}\n", out.stderr_text);
        return 1;
    }
    fmt::print("notes_sync_push_{} {:.0f} ms\n", notes, *pushed);
    fmt::print("notes_sync_pull_{} {:.0f} ms\n", notes, *pulled);
    fmt::print("aws_sdk_read_{}_objects {:.0f} ms\n", notes, sdk);
    fmt::print("notes_sync_pull_vs_aws_sdk_read {:.3f} ratio\n", *pulled / sdk);
    return 0;
}
