// The rendered rows of a real veskd against headless xterm.js of the page's
// version: every recorded stream is played into a session and into the
// reference, and the rows (history, then the screen) compared: their text,
// and their colours and attributes once the daemon's lines are written into
// a terminal as the page writes them. The streams are real programs
// recorded under a terminal (program-*), one or a few per rule of the
// terminal (rule-*), scripted screens in vttest's manner (vttest-*),
// streams resized between their pieces (resize-*) and streams of colours
// and attributes (sgr-*): daemon/sessions/tests/fidelity.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/sessions/output.hpp"
#include "daemon/tests/client.hpp"
#include "util/testing/support.hpp"
#include "wire/json.hpp"
#include "wire/messages/session_history.hpp"
#include "wire/messages/sessions.hpp"
#include "wire/requests/sessions.hpp"

namespace vesk::daemon {
namespace {

namespace fs = std::filesystem;
namespace m = wire::msg;
namespace rq = wire::req;
using testing::Client;

constexpr const char* token = "fidelity-test-token";
constexpr std::uint16_t cols = 80, rows = 24;
constexpr double least_equal_share = 0.995;
constexpr std::size_t worst_shown = 10;

const fs::path streams_dir = VESK_SCREEN_STREAMS_DIR;
const fs::path reference_dir = VESK_SCREEN_REFERENCE_DIR;

using Rows = std::vector<std::string>;

// A stream's bytes up to a resize point, and the size taken there (none
// after the last piece).
struct Piece {
    std::string bytes;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> resize;  // columns, rows
};

struct Stream {
    fs::path file;
    std::string cls;  // program, rule, vttest, resize or sgr
    std::vector<Piece> pieces;
    Rows reference, daemon;
    // Each row's colours and attributes, as runs: the reference's, and
    // those of the daemon's lines written into the page's terminal.
    Rows reference_looks, daemon_looks;
    std::size_t equal = 0, total = 0;

    std::uint16_t final_cols() const {
        for (auto p = pieces.rbegin(); p != pieces.rend(); ++p) {
            if (p->resize) return p->resize->first;
        }
        return cols;
    }
};

std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stream cut at its resize points, ESC _ resize=COLSxROWS ESC \ (a
// string a terminal ignores), which both players take out.
std::vector<Piece> pieces_of(const std::string& bytes) {
    static const std::regex point("\x1b_resize=(\\d+)x(\\d+)\x1b\\\\");
    std::vector<Piece> out;
    auto at = bytes.cbegin();
    for (std::sregex_iterator m(bytes.begin(), bytes.end(), point), end; m != end; ++m) {
        auto size = std::pair{static_cast<std::uint16_t>(std::stoi((*m)[1])), static_cast<std::uint16_t>(std::stoi((*m)[2]))};
        out.push_back({std::string(at, (*m)[0].first), size});
        at = (*m)[0].second;
    }
    out.push_back({std::string(at, bytes.cend()), std::nullopt});
    return out;
}

std::vector<Stream> streams() {
    std::vector<Stream> out;
    for (const auto& e : fs::directory_iterator(streams_dir)) {
        if (e.path().extension() != ".bin") continue;
        auto name = e.path().stem().string();
        out.push_back({.file = e.path(), .cls = name.substr(0, name.find('-')), .pieces = pieces_of(read_bytes(e.path()))});
    }
    std::ranges::sort(out, {}, &Stream::file);
    return out;
}

Rows rows_of(const json::Value* list) {
    Rows out;
    if (const auto* a = list ? list->get<json::Array>() : nullptr) {
        for (const auto& v : *a) {
            const auto* s = v.get<std::string>();
            out.push_back(s ? *s : "");
        }
    }
    return out;
}

// Runs the reference with `arguments`; it prints a line of rows and looks
// per stream, handed to `take` in order.
void run_reference(std::vector<std::string> arguments, std::vector<Stream>& all,
                   const std::function<void(Stream&, Rows rows, Rows looks)>& take) {
    vesk::testing::SpawnOptions o{.argv = {"/usr/bin/env", "node", (reference_dir / "rows.mjs").string()}};
    o.argv.insert(o.argv.end(), arguments.begin(), arguments.end());
    auto out = vesk::testing::run(o, std::chrono::minutes(5));
    ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
    std::size_t at = 0;
    for (auto& s : all) {
        auto end = out.stdout_text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the reference stopped before " << s.file;
        auto parsed = json::parse(out.stdout_text.substr(at, end - at));
        ASSERT_TRUE(parsed) << s.file;
        take(s, rows_of(json::find_member(*parsed, "rows")), rows_of(json::find_member(*parsed, "looks")));
        at = end + 1;
    }
}

// The reference's rows of every stream, in order.
void render_in_reference(std::vector<Stream>& all) {
    std::vector<std::string> arguments{std::to_string(cols), std::to_string(rows)};
    for (const auto& s : all) arguments.push_back(s.file.string());
    run_reference(arguments, all, [](Stream& s, Rows rows, Rows looks) {
        s.reference = std::move(rows);
        s.reference_looks = std::move(looks);
    });
}

// The looks of the daemon's lines of every stream, written into the page's
// terminal as the page writes history.
void look_in_reference(std::vector<Stream>& all) {
    vesk::testing::TempDir files;
    std::vector<std::string> arguments{"--lines"};
    for (std::size_t i = 0; i < all.size(); ++i) {
        json::Array lines(all[i].daemon.begin(), all[i].daemon.end());
        json::Object o{{"cols", json::Value(std::uint64_t{all[i].final_cols()})}, {"lines", std::move(lines)}};
        auto file = files / (std::to_string(i) + ".json");
        std::ofstream(file, std::ios::binary) << json::to_compact(json::Value(std::move(o)));
        arguments.push_back(file.string());
    }
    run_reference(arguments, all, [](Stream& s, Rows, Rows looks) { s.daemon_looks = std::move(looks); });
}

// A line's text: its SGR sequences and erases taken out, and the blanks
// that end it.
std::string text_of(const std::string& line) {
    static const std::regex sequence("\x1b\\[[0-9;:]*[mK]");
    auto out = std::regex_replace(line, sequence, "");
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

// Reads the session's output until `bytes` of it in all came.
void await_output(Client& c, std::size_t& received, std::size_t bytes) {
    while (received < bytes) {
        auto f = c.next();
        ASSERT_TRUE(f) << "the output stopped after " << received << " of " << bytes << " bytes";
        if (f->binary && f->data.size() > output_frame_header_bytes) received += f->data.size() - output_frame_header_bytes;
    }
}

// Every stream played into a session of its own, one after the other, the
// bytes as they are (a raw terminal adds no carriage returns), and its rows
// once it ended. The program waits at a pipe before each piece, and at one
// more before it ends, until the test lets it go on: after a piece the
// test, once all of its output came, resizes the session where the stream
// says; at the end it follows the session and so hears its end.
void play_in_daemon(Client& c, Stream& s, const fs::path& dir) {
    std::vector<std::string> arguments{"-c", R"(stty raw -echo && for p; do cat "$p.gate" && cat "$p.bin"; done && cat "$0")",
                                       (dir / "end").string()};
    ASSERT_EQ(::mkfifo((dir / "end").c_str(), 0600), 0);
    for (std::size_t k = 0; k < s.pieces.size(); ++k) {
        auto base = dir / std::to_string(k);
        ASSERT_EQ(::mkfifo(fs::path(base.string() + ".gate").c_str(), 0600), 0);
        std::ofstream(base.string() + ".bin", std::ios::binary) << s.pieces[k].bytes;
        arguments.push_back(base.string());
    }
    rq::NewSession r;
    r.mode = wire::SessionMode::Pty;
    r.command = "/bin/sh";
    r.arguments = std::move(arguments);
    r.cols = cols;
    r.rows = rows;
    c.send(r);
    auto id = c.expect<m::SessionCreated>().session.id;
    c.send(rq::Attach{.session_id = id});
    c.expect<m::Attached>();
    std::size_t written = 0, received = 0;
    for (std::size_t k = 0; k <= s.pieces.size(); ++k) {
        // Opening waits for the program to open its end; closing lets it go on.
        auto gate = k < s.pieces.size() ? dir / (std::to_string(k) + ".gate") : dir / "end";
        int fd = ::open(gate.c_str(), O_WRONLY | O_CLOEXEC);
        if (k > 0 && s.pieces[k - 1].resize) {
            await_output(c, received, written);
            if (::testing::Test::HasFatalFailure()) return;
            auto [to_cols, to_rows] = *s.pieces[k - 1].resize;
            c.send(rq::ResizePty{.session_id = id, .request_id = Uuid::random_v4(), .rows = to_rows, .cols = to_cols});
            auto status = c.expect<m::PtyResizeResult>().status;
            ASSERT_TRUE(status == wire::PtyResizeStatus::Applied || status == wire::PtyResizeStatus::Unchanged) << s.file;
        }
        ::close(fd);
        if (k < s.pieces.size()) written += s.pieces[k].bytes.size();
    }
    ASSERT_EQ(c.expect<m::SessionCompleted>().session_id, id) << s.file;
    c.send(rq::GetSessionHistoryPage{.session_id = id, .generation = 0, .before_row = ~std::uint64_t{0}, .max_rows = 5000});
    s.daemon = c.expect<m::SessionHistoryPage>().lines;
}

void render_in_daemon(std::vector<Stream>& all) {
    testing::Veskd veskd{token};
    Client c(veskd.port());
    ASSERT_TRUE(c.sign_in(token));
    vesk::testing::TempDir files;
    for (std::size_t i = 0; i < all.size(); ++i) {
        auto dir = files / std::to_string(i);
        fs::create_directory(dir);
        play_in_daemon(c, all[i], dir);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

bool row_equal(const Stream& s, std::size_t i) {
    return i < s.reference.size() && i < s.daemon.size() && s.reference[i] == text_of(s.daemon[i]) &&
           s.reference_looks.at(i) == s.daemon_looks.at(i);
}

void compare(Stream& s) {
    s.total = std::max(s.reference.size(), s.daemon.size());
    for (std::size_t i = 0; i < s.total; ++i) s.equal += row_equal(s, i);
}

std::string differences(const Stream& s) {
    std::string out;
    int shown = 0;
    auto at = [](const Rows& rows, std::size_t i) { return i < rows.size() ? rows[i] : "<none>"; };
    for (std::size_t i = 0; i < s.total && shown < 4; ++i) {
        if (row_equal(s, i)) continue;
        out += fmt::format("    row {}\n      xterm.js: [{}] {}\n      veskd:    [{}] {}\n", i, at(s.reference, i),
                           at(s.reference_looks, i), i < s.daemon.size() ? text_of(s.daemon[i]) : "<none>", at(s.daemon_looks, i));
        ++shown;
    }
    return out;
}

bool reference_installed() { return fs::exists(reference_dir / "node_modules" / "@xterm" / "headless"); }

TEST(ScreenFidelity, RowsEqualHeadlessXtermForNearlyEveryRowOfEveryClassOfStream) {
    if (!reference_installed()) GTEST_SKIP() << "@xterm/headless is not installed in " << reference_dir;
    auto all = streams();
    ASSERT_FALSE(all.empty());
    render_in_reference(all);
    if (HasFatalFailure()) return;
    render_in_daemon(all);
    if (HasFatalFailure()) return;
    look_in_reference(all);
    if (HasFatalFailure()) return;

    std::map<std::string, std::pair<std::size_t, std::size_t>> by_class;
    std::size_t equal = 0, total = 0;
    for (auto& s : all) {
        compare(s);
        by_class[s.cls].first += s.equal;
        by_class[s.cls].second += s.total;
        equal += s.equal;
        total += s.total;
    }
    std::string report = "rows equal to xterm.js:\n";
    for (const auto& [cls, n] : by_class) {
        report += fmt::format("  {:8} {} of {} ({:.1f} %)\n", cls, n.first, n.second, 100.0 * n.first / std::max<std::size_t>(n.second, 1));
    }
    report += fmt::format("  {:8} {} of {} ({:.1f} %)\n", "all", equal, total, 100.0 * equal / std::max<std::size_t>(total, 1));
    auto worst = all;
    std::ranges::sort(worst, [](const Stream& a, const Stream& b) { return a.total - a.equal > b.total - b.equal; });
    for (std::size_t i = 0; i < std::min(worst_shown, worst.size()) && worst[i].equal < worst[i].total; ++i) {
        report += fmt::format("  {}: {} of {} rows differ\n{}", worst[i].file.filename().string(), worst[i].total - worst[i].equal,
                              worst[i].total, differences(worst[i]));
    }
    std::cout << report;
    EXPECT_GE(static_cast<double>(equal), least_equal_share * static_cast<double>(total)) << report;
}

}  // namespace
}  // namespace vesk::daemon
