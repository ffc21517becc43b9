// SSH connections against a real veskd and a real sshd of the test's own:
// a private host key and config on a free loopback port, run in a mount
// namespace of its own (its privilege-separation folder and a password
// file with a test password exist only there), stopped by the test.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/projects/git.hpp"
#include "daemon/tests/client.hpp"
#include "wire/messages/a_chats.hpp"
#include "wire/messages/a_git.hpp"
#include "wire/messages/projects.hpp"
#include "util/files.hpp"
#include "util/output_frame.hpp"
#include "util/testing/support.hpp"
#include "wire/messages/a.hpp"
#include "wire/messages/b_ssh.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/messages/core.hpp"
#include "wire/messages/session_history.hpp"
#include "wire/messages/sessions.hpp"
#include "wire/requests/files.hpp"
#include "wire/requests/projects.hpp"
#include "wire/requests/sessions.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Client;

constexpr const char* token = "ssh-test-token";
constexpr const char* test_password = "pw-Sekrit-4711";
constexpr const char* test_passphrase = "pp-Sekrit-0815";
constexpr auto patience = 60s;

vesk::testing::ChildOutput run(std::vector<std::string> argv) {
    return vesk::testing::run({.argv = std::move(argv)});
}

std::string read_file(const fs::path& p) { return read_whole_file(p).value_or(""); }

// A key pair made for the test; `passphrase` empty for a plain key.
void make_key(const fs::path& path, const std::string& passphrase) {
    auto made = run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", passphrase, "-C", "vesk-test", "-f", path.string()});
    ASSERT_EQ(made.exit_code, 0) << made.stderr_text;
}

// The test's sshd: logs in the user running the test (root here) by key or
// by the test password.
class Sshd {
public:
    Sshd(const fs::path& dir, std::uint16_t port) : dir_(dir), port_(port) {
        fs::create_directories(dir_);
        if (!fs::exists(dir_ / "host_key")) make_key(dir_ / "host_key", "");
        auto hash = run({"/usr/bin/openssl", "passwd", "-6", test_password});
        std::string line = hash.stdout_text.substr(0, hash.stdout_text.find('\n'));
        // The machine's password file with the test user's password replaced,
        // seen by this sshd alone.
        std::ifstream in("/etc/shadow");
        std::ostringstream shadow;
        for (std::string row; std::getline(in, row);) {
            if (row.starts_with("root:")) {
                auto rest = row.substr(row.find(':', 5));
                row = "root:" + line + rest;
            }
            shadow << row << "\n";
        }
        std::ofstream(dir_ / "shadow") << shadow.str();
        std::ofstream(dir_ / "sshd_config") << fmt::format(
            "ListenAddress 127.0.0.1\nPort {}\nHostKey {}\nAuthorizedKeysFile {}\nPidFile none\nUsePAM no\n"
            "StrictModes no\nPermitRootLogin yes\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n",
            port_, (dir_ / "host_key").string(), (dir_ / "authorized_keys").string());
        // Its user's home is a folder of the test's own.
        fs::create_directories(home());
        std::ifstream users_in("/etc/passwd");
        std::ostringstream users;
        for (std::string row; std::getline(users_in, row);) {
            if (row.starts_with("root:")) row = fmt::format("root:x:0:0:root:{}:/bin/bash", home().string());
            users << row << "\n";
        }
        std::ofstream(dir_ / "passwd") << users.str();
        auto script = fmt::format(
            "mount -t tmpfs tmpfs /run && mkdir /run/sshd && mount --bind {} /etc/shadow && mount --bind {} /etc/passwd && "
            "exec /usr/sbin/sshd -D -e -f {}",
            (dir_ / "shadow").string(), (dir_ / "passwd").string(), (dir_ / "sshd_config").string());
        child_ = std::make_unique<vesk::testing::Child>(vesk::testing::SpawnOptions{
            .argv = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script}});
        auto listening = fmt::format("Server listening on 127.0.0.1 port {}.", port_);
        running_ = child_->wait_for_error_text([&](std::string_view text) {
            return text.find(listening) != std::string_view::npos;
        });
    }
    bool running() const { return running_; }
    // The home folder of the user it logs in.
    fs::path home() const { return dir_ / "home"; }
    // The listener; each connection is a child of it.
    int pid() const { return child_->pid(); }
    void authorize(const fs::path& public_key) {
        std::ofstream(dir_ / "authorized_keys", std::ios::app) << read_file(public_key);
    }

private:
    fs::path dir_;
    std::uint16_t port_;
    std::unique_ptr<vesk::testing::Child> child_;
    bool running_ = false;
};

bool can_run_sshd(std::string& why) {
    if (::geteuid() != 0) {
        why = "the test's sshd needs root for its own mount namespace";
        return false;
    }
    auto probe = run({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/true"});
    if (probe.exit_code != 0) {
        why = "no mount namespace can be made here: " + probe.stderr_text;
        return false;
    }
    if (!fs::exists("/usr/sbin/sshd")) {
        why = "openssh-server is not installed";
        return false;
    }
    return true;
}

wire::SshConnection connection(std::uint16_t port, wire::SshAuthMethod auth, std::string name = "loopback") {
    wire::SshConnection c;
    c.id = Uuid::random_v4();
    c.name = std::move(name);
    c.host = "127.0.0.1";
    c.port = port;
    c.username = "root";
    c.auth = std::move(auth);
    return c;
}

class SshTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!can_run_sshd(why)) GTEST_SKIP() << why;
        port = vesk::testing::free_loopback_port();
        sshd = std::make_unique<Sshd>(dir.path() / "sshd", port);
        ASSERT_TRUE(sshd->running()) << "sshd did not start";
        make_key(dir / "plain_key", "");
        make_key(dir / "locked_key", test_passphrase);
        sshd->authorize(dir / "plain_key.pub");
        sshd->authorize(dir / "locked_key.pub");
        veskd = std::make_unique<testing::Veskd>(token);
        c = std::make_unique<Client>(veskd->port());
        c->send(wire::req::cli_auth(token));
        ASSERT_TRUE(c->expect<m::AuthResult>(wire::ServerKind::AuthResult, patience).success);
    }

    wire::SshConnection saved(rq::SaveSshConnection request) {
        c->send(request);
        auto m = c->await(wire::ServerKind::SshConnectionSaved, patience);
        EXPECT_TRUE(m);
        last_reply_texts.push_back(m ? wire::write_server_message(*m) : "");
        auto* body = m ? m->get<m::SshConnectionSaved>() : nullptr;
        EXPECT_TRUE(body) << (m ? m->diagnostic_text() : "nothing");
        return body ? body->connection : wire::SshConnection{};
    }

    // Opens the saved connection and gives what its terminal showed once
    // `until` appeared (or the session ended).
    std::string connect_until(const Uuid& id, const std::string& until, const std::string& type_after = "") {
        c->send(rq::ConnectSsh{.id = id, .node_id = std::nullopt});
        auto connected = c->await_body<m::SshConnected>(patience);
        EXPECT_TRUE(connected);
        if (!connected) return "";
        c->send(rq::Attach{connected->session_id});
        std::string shown;
        bool typed = type_after.empty();
        std::size_t typed_at = 0;  // what came before the command does not count
        while (auto frame = c->next(patience)) {
            if (frame->binary) {
                if (auto out = decode_output_frame(frame->data)) shown += out->data;
            } else if (auto message = frame->message()) {
                // Only its own end: one of a session before may come late.
                auto* done = message->get<m::SessionCompleted>();
                if (done && done->session_id == connected->session_id) break;
            }
            if (!typed && (shown.find("$ ") != std::string::npos || shown.find("# ") != std::string::npos)) {
                // A prompt of the remote shell: ask it where we come from.
                typed = true;
                typed_at = shown.size();
                c->send(rq::SendPtyInput{connected->session_id, type_after + "\r", std::nullopt});
            }
            if (typed && shown.find(until, typed_at) != std::string::npos) break;
        }
        c->send(rq::KillSession{connected->session_id});
        c->await(wire::ServerKind::SessionKilled, patience);
        return shown;
    }

    vesk::testing::TempDir dir;
    std::uint16_t port = 0;
    std::unique_ptr<Sshd> sshd;
    std::unique_ptr<testing::Veskd> veskd;
    std::unique_ptr<Client> c;
    std::vector<std::string> last_reply_texts;
};

// Every file of the daemon's folders (its store excepted, which holds the
// secrets sealed) and its log: none holds a secret in the clear.
void expect_secret_nowhere(const fs::path& root, const std::string& secret) {
    for (const auto& holder : vesk::testing::files_holding(root, secret)) ADD_FAILURE() << "the secret is in " << holder;
}

TEST_F(SshTest, AStoredKeyConnectsAndTheShellSeesTheLoopbackConnection) {
    auto key = read_file(dir / "plain_key");
    auto conn = saved({.connection = connection(port, wire::ssh_auth::KeyStored{}), .private_key = key});
    auto* auth = std::get_if<wire::ssh_auth::KeyStored>(&conn.auth);
    ASSERT_TRUE(auth);
    EXPECT_TRUE(auth->key_set);
    EXPECT_FALSE(auth->passphrase_set);
    auto shown = connect_until(conn.id, "127.0.0.1 ", "echo $SSH_CONNECTION");
    EXPECT_NE(shown.find("127.0.0.1 "), std::string::npos) << shown;
    // The first visit shows the new host key and keeps it.
    EXPECT_NE(shown.find("Permanently added"), std::string::npos) << shown;

    auto body = key.substr(key.find('\n') + 1, 40);
    for (const auto& reply : last_reply_texts) EXPECT_EQ(reply.find(body), std::string::npos);
    veskd->stop();  // a session's key file lives only while the session does
    expect_secret_nowhere(veskd->home(), body);
}

TEST_F(SshTest, AnEncryptedKeyFileOpensWithItsSavedPassphrase) {
    auto conn = saved({.connection = connection(port, wire::ssh_auth::KeyFile{.key_path = (dir / "locked_key").string()}),
                       .passphrase = test_passphrase});
    auto* auth = std::get_if<wire::ssh_auth::KeyFile>(&conn.auth);
    ASSERT_TRUE(auth);
    EXPECT_TRUE(auth->passphrase_set);
    auto shown = connect_until(conn.id, "127.0.0.1 ", "echo $SSH_CONNECTION");
    EXPECT_NE(shown.find("127.0.0.1 "), std::string::npos) << shown;
    EXPECT_EQ(shown.find(test_passphrase), std::string::npos);
    veskd->stop();
    expect_secret_nowhere(veskd->home(), test_passphrase);
}

TEST_F(SshTest, ASavedPasswordReachesSshThroughTheHelperOnly) {
    auto conn = saved({.connection = connection(port, wire::ssh_auth::Password{}), .password = test_password});
    auto* auth = std::get_if<wire::ssh_auth::Password>(&conn.auth);
    ASSERT_TRUE(auth);
    EXPECT_TRUE(auth->password_set);
    auto shown = connect_until(conn.id, "127.0.0.1 ", "echo $SSH_CONNECTION");
    EXPECT_NE(shown.find("127.0.0.1 "), std::string::npos) << shown;
    EXPECT_EQ(shown.find(test_password), std::string::npos);

    // Saving again without a password keeps the stored one.
    auto again = saved({.connection = conn});
    EXPECT_TRUE(std::get<wire::ssh_auth::Password>(again.auth).password_set);
    c->send(rq::ListSshConnections{});
    auto list = c->await(wire::ServerKind::SshConnections, patience);
    ASSERT_TRUE(list);
    auto text = wire::write_server_message(*list);
    EXPECT_NE(text.find("\"password_set\":true"), std::string::npos) << text;
    EXPECT_EQ(text.find(test_password), std::string::npos);
    for (const auto& reply : last_reply_texts) EXPECT_EQ(reply.find(test_password), std::string::npos);
    veskd->stop();
    expect_secret_nowhere(veskd->home(), test_password);
}

// What a process asking the askpass socket at `path` is told for `prompt`,
// as the helper asks it.
std::string askpass_answer(const fs::path& path, const std::string& prompt) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        return "(no socket)";
    }
    auto line = prompt + "\n";
    (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// The askpass socket of a session lives as long as the session; a process
// of the daemon's user that is not below the session's ssh (here the test)
// is told nothing, neither before ssh logged in nor after.
TEST_F(SshTest, TheSavedPasswordIsToldToNoProcessButSshsOwnHelper) {
    auto conn = saved({.connection = connection(port, wire::ssh_auth::Password{}), .password = test_password});
    c->send(rq::ConnectSsh{.id = conn.id, .node_id = std::nullopt});
    auto connected = c->await_body<m::SshConnected>(patience);
    ASSERT_TRUE(connected);
    auto id = connected->session_id;
    fs::path socket;
    for (const auto& entry : fs::recursive_directory_iterator(veskd->home())) {
        if (entry.path().filename() == id.to_string() + ".sock") socket = entry.path();
    }
    ASSERT_FALSE(socket.empty()) << "no askpass socket for the session";
    c->send(rq::Attach{id});
    std::string shown;
    while (shown.find("$ ") == std::string::npos && shown.find("# ") == std::string::npos) {
        auto frame = c->next(patience);
        ASSERT_TRUE(frame) << "no prompt of the remote shell: " << shown;
        if (frame->binary) {
            if (auto out = decode_output_frame(frame->data)) shown += out->data;
        }
        ASSERT_NE(frame->kind(), wire::ServerKind::SessionCompleted) << shown;
    }
    EXPECT_EQ(askpass_answer(socket, "root@127.0.0.1's password: "), "");
    c->send(rq::KillSession{id});
    c->await(wire::ServerKind::SessionKilled, patience);
}

TEST_F(SshTest, AChangedHostKeyIsRefusedInSshsOwnWords) {
    auto conn = saved({.connection = connection(port, wire::ssh_auth::KeyFile{.key_path = (dir / "plain_key").string()})});
    auto first = connect_until(conn.id, "127.0.0.1 ", "echo $SSH_CONNECTION");
    ASSERT_NE(first.find("127.0.0.1 "), std::string::npos) << first;

    // The same address answers with another host key.
    sshd.reset();
    fs::remove(dir / "sshd" / "host_key");
    fs::remove(dir / "sshd" / "host_key.pub");
    sshd = std::make_unique<Sshd>(dir.path() / "sshd", port);
    ASSERT_TRUE(sshd->running());
    auto shown = connect_until(conn.id, "Host key verification failed");
    EXPECT_NE(shown.find("REMOTE HOST IDENTIFICATION HAS CHANGED"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Host key verification failed"), std::string::npos) << shown;
}

TEST_F(SshTest, CredentialsAreSavedWithoutTheirSecretsAndRefusedWhileInUse) {
    wire::SshCredential cred{.id = Uuid::random_v4(), .name = "deploy", .kind = wire::SshCredentialKind::Key};
    c->send(rq::SaveSshCredential{.credential = cred});
    auto refused = c->await_body<m::SshError>(patience);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, "Paste or load a private key");

    auto key = read_file(dir / "locked_key");
    c->send(rq::SaveSshCredential{.credential = cred, .secret = key, .passphrase = test_passphrase});
    auto saved_cred = c->await_body<m::SshCredentialSaved>(patience);
    ASSERT_TRUE(saved_cred);
    EXPECT_TRUE(saved_cred->credential.passphrase_set);

    auto conn = saved({.connection = connection(port, wire::ssh_auth::SavedKey{cred.id})});
    auto shown = connect_until(conn.id, "127.0.0.1 ", "echo $SSH_CONNECTION");
    EXPECT_NE(shown.find("127.0.0.1 "), std::string::npos) << shown;

    c->send(rq::DeleteSshCredential{.id = cred.id});
    auto in_use = c->await_body<m::SshError>(patience);
    ASSERT_TRUE(in_use);
    EXPECT_NE(in_use->message.find("loopback"), std::string::npos) << in_use->message;

    c->send(rq::DeleteSshConnection{.id = conn.id});
    ASSERT_TRUE(c->await_body<m::SshConnectionDeleted>(patience));
    c->send(rq::DeleteSshCredential{.id = cred.id});
    ASSERT_TRUE(c->await_body<m::SshCredentialDeleted>(patience));
    c->send(rq::ListSshCredentials{});
    auto list = c->await_body<m::SshCredentials>(patience);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->credentials.empty());
    veskd->stop();
    expect_secret_nowhere(veskd->home(), test_passphrase);
}

// The processes whose parent is `parent`.
std::vector<int> children_of(int parent) {
    std::vector<int> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto stat = read_file(entry.path() / "stat");
        auto after = stat.rfind(')');
        if (after == std::string::npos) continue;
        std::istringstream rest(stat.substr(after + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) out.push_back(std::stoi(name));
    }
    return out;
}

// The files of the daemon's folder of session keys and helper sockets.
std::vector<fs::path> session_secrets(const testing::Veskd& veskd) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(veskd.home() / "run", ec)) {
        auto ext = entry.path().extension();
        if (ext == ".key" || ext == ".sock") out.push_back(entry.path());
    }
    return out;
}

// A wrong password is refused by the server and the session ends with
// ssh's words; the password is told once, shown nowhere and kept nowhere.
TEST_F(SshTest, AWrongSavedPasswordEndsTheSessionWithSshsRefusal) {
    const std::string wrong = "pw-Wrong-9999";
    auto conn = saved({.connection = connection(port, wire::ssh_auth::Password{}), .password = wrong});
    c->send(rq::ConnectSsh{.id = conn.id, .node_id = std::nullopt});
    auto connected = c->await_body<m::SshConnected>(patience);
    ASSERT_TRUE(connected);
    c->send(rq::Attach{connected->session_id});
    std::string shown;
    std::optional<m::SessionCompleted> completed;
    while (!completed) {
        auto frame = c->next(patience);
        ASSERT_TRUE(frame) << shown;
        if (frame->binary) {
            if (auto out = decode_output_frame(frame->data)) shown += out->data;
        } else if (auto message = frame->message()) {
            if (auto* done = message->get<m::SessionCompleted>(); done && done->session_id == connected->session_id) {
                completed = *done;
            }
        }
    }
    EXPECT_EQ(completed->exit_code, 255) << shown;
    EXPECT_NE(shown.find("Permission denied"), std::string::npos) << shown;
    EXPECT_EQ(shown.find(wrong), std::string::npos) << shown;
    EXPECT_TRUE(session_secrets(*veskd).empty());
    veskd->stop();
    expect_secret_nowhere(veskd->home(), wrong);
}

// The server goes away under a running session: the session ends, says
// why, and its stored key goes with it.
TEST_F(SshTest, AConnectionDroppedMidSessionEndsTheSessionAndTakesItsKey) {
    auto conn = saved({.connection = connection(port, wire::ssh_auth::KeyStored{}), .private_key = read_file(dir / "plain_key")});
    c->send(rq::ConnectSsh{.id = conn.id, .node_id = std::nullopt});
    auto connected = c->await_body<m::SshConnected>(patience);
    ASSERT_TRUE(connected);
    c->send(rq::Attach{connected->session_id});
    std::string shown;
    bool dropped = false;
    std::optional<m::SessionCompleted> completed;
    while (!completed) {
        auto frame = c->next(patience);
        ASSERT_TRUE(frame) << shown;
        if (frame->binary) {
            if (auto out = decode_output_frame(frame->data)) shown += out->data;
        } else if (auto message = frame->message()) {
            if (auto* done = message->get<m::SessionCompleted>(); done && done->session_id == connected->session_id) {
                completed = *done;
            }
        }
        if (!dropped && (shown.find("$ ") != std::string::npos || shown.find("# ") != std::string::npos)) {
            ASSERT_EQ(session_secrets(*veskd).size(), 1u);
            auto held = children_of(sshd->pid());
            ASSERT_FALSE(held.empty());
            for (int pid : held) ::kill(pid, SIGKILL);
            dropped = true;
        }
    }
    EXPECT_TRUE(dropped) << shown;
    EXPECT_EQ(completed->exit_code, 255) << shown;
    EXPECT_NE(shown.find("closed"), std::string::npos) << shown;
    EXPECT_TRUE(session_secrets(*veskd).empty());
}

// What was saved outlives the daemon: after a restart each saved
// connection logs in with the secret kept for it, and no session key or
// helper socket of the daemon before is left, also when it was killed.
TEST_F(SshTest, SavedConnectionsLogInAfterTheDaemonRestarts) {
    auto by_password = saved({.connection = connection(port, wire::ssh_auth::Password{}, "by password"), .password = test_password});
    auto by_key = saved({.connection = connection(port, wire::ssh_auth::KeyStored{}, "by key"),
                         .passphrase = test_passphrase,
                         .private_key = read_file(dir / "locked_key")});
    c->send(rq::ConnectSsh{.id = by_key.id, .node_id = std::nullopt});
    ASSERT_TRUE(c->await_body<m::SshConnected>(patience));
    ASSERT_FALSE(session_secrets(*veskd).empty());
    c.reset();
    veskd->stop(SIGKILL);
    veskd->restart();
    c = std::make_unique<Client>(veskd->port());
    ASSERT_TRUE(c->sign_in(token));
    EXPECT_TRUE(session_secrets(*veskd).empty());
    for (const auto* conn : {&by_password, &by_key}) {
        SCOPED_TRACE(conn->name);
        auto shown = connect_until(conn->id, "127.0.0.1 ", "echo $SSH_CONNECTION");
        EXPECT_NE(shown.find("127.0.0.1 "), std::string::npos) << shown;
    }
}

// A remote folder is reached by its name as given, whatever bytes it holds.
TEST_F(SshTest, ARemoteFolderWithOddBytesInItsNameIsWhereTheShellStarts) {
    const std::string names[] = {"with space", "it's", "$HOME and `x`", "back\\slash", "tab\there", "dé-jà 界", "-dash"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        auto folder = dir / "remote" / name;
        fs::create_directories(folder);
        auto conn = connection(port, wire::ssh_auth::KeyFile{.key_path = (dir / "plain_key").string()});
        conn.remote_dir = folder.string();
        // Printed, not echoed: the command itself does not hold the text.
        auto where = "where=" + folder.string() + "=";
        auto shown = connect_until(saved({.connection = conn}).id, where, "printf 'wh%sre=%s=\\n' e \"$PWD\"");
        EXPECT_NE(shown.find(where), std::string::npos) << shown;
    }
}

// A remote folder named from "~" lies in the remote user's home, as a shell
// reads it; the rest of the name is taken as it stands.
TEST_F(SshTest, ARemoteFolderFromTheHomeFolderIsWhereTheShellStarts) {
    struct Case {
        std::string remote_dir;
        fs::path folder;  // where the shell starts
    };
    auto home = sshd->home();
    const Case cases[] = {
        {"~", home},
        {"~/", home},
        {"~/app", home / "app"},
        {"~/with space/$HOME 'q'", home / "with space" / "$HOME 'q'"},
        // Not the home of a user "x": a folder of that name, from the home.
        {"~x", home / "~x"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.remote_dir);
        fs::create_directories(tc.folder);
        auto conn = connection(port, wire::ssh_auth::KeyFile{.key_path = (dir / "plain_key").string()});
        conn.remote_dir = tc.remote_dir;
        auto where = "where=" + tc.folder.lexically_normal().string() + "=";
        if (where.ends_with("/=")) where.erase(where.size() - 2, 1);
        auto shown = connect_until(saved({.connection = conn}).id, where, "printf 'wh%sre=%s=\\n' e \"$PWD\"");
        EXPECT_NE(shown.find(where), std::string::npos) << shown;
    }
}

// A key file is found by its name as given, whatever bytes it holds: ssh's
// own %-tokens among them are plain characters of the name.
TEST_F(SshTest, AKeyFileWithOddBytesInItsNameLogsIn) {
    const std::string names[] = {"key with space", "key%h", "key%%d", "ké界", "it's \"quoted\""};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        fs::create_directories(dir / "keys");
        auto key = dir / "keys" / name;
        fs::copy_file(dir / "plain_key", key, fs::copy_options::overwrite_existing);
        fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
        auto conn = saved({.connection = connection(port, wire::ssh_auth::KeyFile{.key_path = key.string()})});
        auto shown = connect_until(conn.id, "127.0.0.1 ", "echo $SSH_CONNECTION");
        EXPECT_NE(shown.find("127.0.0.1 "), std::string::npos) << shown;
    }
}

// A large output through the remote shell arrives whole and in order,
// and an empty file prints nothing between its markers.
TEST_F(SshTest, WhatTheRemoteSidePrintsArrivesWholeLargeOrEmpty) {
    constexpr int lines = 200000;
    std::ofstream(dir / "empty");
    auto conn = saved({.connection = connection(port, wire::ssh_auth::KeyFile{.key_path = (dir / "plain_key").string()})});
    auto command = fmt::format("seq 1 {}; printf 'E%sD\\n' N; printf 'B<'; cat {}; printf '>B\\n'", lines, (dir / "empty").string());
    auto shown = connect_until(conn.id, "B<>B", command);
    auto end = shown.rfind("END");
    ASSERT_NE(end, std::string::npos) << shown.substr(0, 2000);
    std::istringstream in(shown.substr(0, end));
    int expected = 1;
    for (std::string line; std::getline(in, line) && expected <= lines;) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // What the shell drew before the first number ends in a carriage return.
        if (auto cr = line.rfind('\r'); cr != std::string::npos) line.erase(0, cr + 1);
        if (line == std::to_string(expected)) ++expected;
    }
    EXPECT_EQ(expected, lines + 1) << "the numbers stop after " << expected - 1;
    EXPECT_NE(shown.find("B<>B"), std::string::npos);
}

// A git command of the test, in `dir`; its output.
std::string git_in(const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/git", "-C", dir.string()});
    auto done = run(std::move(args));
    EXPECT_EQ(done.exit_code, 0) << done.stderr_text;
    return done.stdout_text;
}

// veskd as a user starts it from a shell: a terminal of its own that
// nobody types on, so a child asking there would wait for ever. No agent
// and no ssh command of the test's environment reach it; `env` is set too.
std::unique_ptr<testing::Veskd> veskd_on_a_terminal(testing::Veskd::Environment env = {}) {
    for (const char* name : {"SSH_AUTH_SOCK", "GIT_SSH_COMMAND", "GIT_SSH", "SSH_ASKPASS", "SSH_ASKPASS_REQUIRE", "DISPLAY"}) {
        env.try_emplace(name, std::nullopt);
    }
    return std::make_unique<testing::Veskd>(token, "", std::move(env),
                                            std::vector<std::string>{vesk::testing::built_program("vesk_on_terminal").string()});
}

// A repository with one commit on `main`, whose upstream is `main` of the
// bare repository `remote` behind the test's sshd.
void repository_pushing_over_ssh(const fs::path& repo, const fs::path& remote, std::uint16_t port) {
    run({"/usr/bin/git", "init", "-q", "--bare", remote.string()});
    fs::create_directories(repo);
    git_in(repo, {"init", "-q", "-b", "main"});
    git_in(repo, {"-c", "user.name=Test", "-c", "user.email=test@example.invalid", "commit", "-q", "--allow-empty", "-m",
                  "first"});
    git_in(repo, {"remote", "add", "origin", fmt::format("ssh://root@127.0.0.1:{}{}", port, remote.string())});
    git_in(repo, {"config", "branch.main.remote", "origin"});
    git_in(repo, {"config", "branch.main.merge", "refs/heads/main"});
}

// The answer to a git action, bounded by the answer alone: without one the
// test's own time limit ends it.
std::optional<wire::ServerMessage> git_answer(Client& c) {
    return c.next_of({wire::ServerKind::GitActionResult, wire::ServerKind::GitActionError}, git::remote_time_limit * 2);
}

// A push to a remote over ssh answers, whatever ssh makes of the host and
// the key: with ssh's own reason when it cannot log in, never by waiting on
// the daemon's terminal for a host key or a password nobody types. A
// user's own ssh command is the one that runs.
TEST_F(SshTest, AGitPushOverSshAnswersWithSshsReasonInsteadOfAskingOnTheDaemonsTerminal) {
    veskd = veskd_on_a_terminal();
    c = std::make_unique<Client>(veskd->port());
    ASSERT_TRUE(c->sign_in(token));
    make_key(dir / "refused_key", "");
    std::ofstream(dir / "known_hosts") << fmt::format("[127.0.0.1]:{} {}", port, read_file(dir / "sshd" / "host_key.pub"));
    auto repo = dir / "repo", remote = dir / "remote.git";
    repository_pushing_over_ssh(repo, remote, port);
    c->send(rq::CreateProject{.name = "repo", .working_dir = repo.string()});
    auto project = c->expect<m::ProjectCreated>(wire::ServerKind::ProjectCreated, patience).project;

    // The user's own ssh command: a known host, and only the key given.
    auto own = [&](const char* key) {
        return fmt::format("ssh -o UserKnownHostsFile={} -o IdentitiesOnly=yes -i {}", (dir / "known_hosts").string(),
                           (dir / key).string());
    };
    struct Case {
        const char* what;
        std::string own_ssh_command;  // the user's core.sshCommand, or none
        std::string answer;           // in the error; empty: the push succeeds
    };
    const Case cases[] = {
        {"a host never seen", "", "Host key verification failed"},
        {"a key the server refuses, then a password nobody gives", own("refused_key"), "Permission denied"},
        {"a key the server takes", own("plain_key"), ""},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        if (!tc.own_ssh_command.empty()) git_in(repo, {"config", "core.sshCommand", tc.own_ssh_command});
        c->send(rq::GitPush{project.id});
        auto answer = git_answer(*c);
        ASSERT_TRUE(answer) << "no answer to the push";
        if (tc.answer.empty()) {
            ASSERT_TRUE(answer->get<m::GitActionResult>()) << answer->diagnostic_text();
            EXPECT_EQ(git_in(remote, {"rev-parse", "main"}), git_in(repo, {"rev-parse", "main"}));
        } else {
            auto* error = answer->get<m::GitActionError>();
            ASSERT_TRUE(error) << answer->diagnostic_text();
            EXPECT_EQ(error->action, wire::GitActionKind::Push);
            EXPECT_NE(error->message.find(tc.answer), std::string::npos) << error->message;
        }
    }
}

// A prompt program that the daemon's environment names (as a desktop
// session sets one) is not started by ssh for a push: it asks nothing.
TEST_F(SshTest, AGitPushOverSshStartsNoPromptProgram) {
    auto asked = dir / "asked";
    auto prompt = dir / "askpass";
    std::ofstream(prompt) << fmt::format("#!/bin/sh\necho \"$1\" >> {}\nexit 1\n", asked.string());
    fs::permissions(prompt, fs::perms::owner_all);
    veskd = veskd_on_a_terminal({{"SSH_ASKPASS", prompt.string()}, {"SSH_ASKPASS_REQUIRE", "force"}});
    c = std::make_unique<Client>(veskd->port());
    ASSERT_TRUE(c->sign_in(token));
    auto repo = dir / "repo";
    repository_pushing_over_ssh(repo, dir / "remote.git", port);
    c->send(rq::CreateProject{.name = "repo", .working_dir = repo.string()});
    auto project = c->expect<m::ProjectCreated>(wire::ServerKind::ProjectCreated, patience).project;
    c->send(rq::GitPush{project.id});
    auto answer = git_answer(*c);
    ASSERT_TRUE(answer) << "no answer to the push";
    auto* error = answer->get<m::GitActionError>();
    ASSERT_TRUE(error) << answer->diagnostic_text();
    EXPECT_NE(error->message.find("Host key verification failed"), std::string::npos) << error->message;
    EXPECT_FALSE(fs::exists(asked)) << read_file(asked);
}

// Nothing listens where the connection points: ssh gives up at once, often
// before its client asked for the session's output. The requester is told of
// the session as of one it opened (which a client keeps through the session
// list that no longer has it), and what ssh said stays readable.
TEST(SshRequests, AConnectionRefusedAtOnceStaysKnownToItsRequester) {
    testing::Veskd veskd(token);
    Client c(veskd.port());
    c.send(wire::req::cli_auth(token));
    ASSERT_TRUE(c.expect<m::AuthResult>(wire::ServerKind::AuthResult, patience).success);
    c.send(rq::ListSessions{});
    ASSERT_TRUE(c.await_body<m::SessionList>(patience));
    c.send(rq::SaveSshConnection{.connection = connection(vesk::testing::free_loopback_port(), wire::ssh_auth::Agent{})});
    auto conn = c.await_body<m::SshConnectionSaved>(patience);
    ASSERT_TRUE(conn);

    // Several rounds: the end races the replies differently each time.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        c.send(rq::ConnectSsh{.id = conn->connection.id, .node_id = std::nullopt});
        std::optional<Uuid> opened, connected, completed_id;
        std::optional<m::SessionList> last_list;
        bool opened_first = false;
        // Until the session's end is heard: as its completion (the requester
        // follows it), or as the newest list no longer having it.
        auto ended = [&] {
            if (!connected) return false;
            if (completed_id == connected) return true;
            return last_list && std::ranges::none_of(last_list->sessions, [&](const auto& s) { return s.id == *connected; });
        };
        while (!ended()) {
            auto frame = c.next(patience);
            ASSERT_TRUE(frame) << "connected " << connected.has_value();
            auto message = frame->message();
            if (!message) continue;
            if (auto* o = message->get<m::TerminalOpened>()) opened = o->session.id;
            if (auto* s = message->get<m::SshConnected>()) {
                connected = s->session_id;
                opened_first = opened == connected;
            }
            if (auto* l = message->get<m::SessionList>()) last_list = *l;
            if (auto* d = message->get<m::SessionCompleted>()) completed_id = d->session_id;
        }
        EXPECT_TRUE(opened_first) << "the session was not opened to its requester before ssh_connected";

        // What a page does when it opens the session, late: it follows the
        // output from the start, attaches, claims and asks for the history.
        c.send(rq::SubscribeOutput{.session_id = *connected, .from_seq = 0});
        c.send(rq::Attach{*connected});
        c.send(rq::ClaimSession{.session_id = *connected});
        c.send(rq::GetSessionHistory{.session_id = *connected});
        std::string replayed, history;
        std::vector<std::string> errors;
        bool completed = false, unknown = false, history_done = false;
        while (!completed || errors.size() < 2 || !history_done) {
            auto frame = c.next(patience);
            ASSERT_TRUE(frame) << "completed " << completed << ", refusals " << errors.size() << ", history "
                               << history_done;
            if (frame->binary) {
                if (auto out = decode_output_frame(frame->data)) replayed += out->data;
                continue;
            }
            auto message = frame->message();
            if (!message) continue;
            if (auto* u = message->get<m::SessionUnknown>()) unknown = unknown || u->session_id == *connected;
            if (auto* d = message->get<m::SessionCompleted>(); d && d->session_id == *connected) {
                completed = true;
                EXPECT_EQ(d->exit_code, 255);
            }
            if (auto* e = message->get<m::Error>()) errors.push_back(e->message);
            if (auto* h = message->get<m::SessionHistory>(); h && h->session_id == *connected) {
                for (const auto& line : h->lines) history += line;
                history_done = !h->more;
            }
            // Without the mend the answer is "unknown", and nothing else comes.
            if (unknown) break;
        }
        EXPECT_FALSE(unknown) << "an ended session was answered as unknown";
        EXPECT_NE(replayed.find("Connection refused"), std::string::npos) << replayed;
        EXPECT_NE(history.find("Connection refused"), std::string::npos) << history;
        auto id = connected->to_string();
        EXPECT_EQ(errors, (std::vector<std::string>{fmt::format("cannot attach to session {}: it has ended", id),
                                                    fmt::format("failed to claim session: session {} has ended", id)}));
    }
}

TEST(SshRequests, BadConnectionsAreRefusedWithAReason) {
    testing::Veskd veskd(token);
    Client c(veskd.port());
    c.send(wire::req::cli_auth(token));
    ASSERT_TRUE(c.expect<m::AuthResult>(wire::ServerKind::AuthResult, patience).success);
    struct Case {
        wire::SshConnection connection;
        std::string message;
    };
    auto with = [](auto change) {
        auto conn = connection(22, wire::ssh_auth::Agent{});
        change(conn);
        return conn;
    };
    const Case cases[] = {
        {with([](auto& c) { c.host = " "; }), "Name, host, and username are required"},
        {with([](auto& c) { c.host = "-oProxyCommand=x"; }), "invalid host \"-oProxyCommand=x\""},
        {with([](auto& c) { c.username = "a b"; }), "invalid username \"a b\""},
        {with([](auto& c) { c.extra_args = {"-oHostKeyAlias=elsewhere"}; }),
         "the extra argument \"HostKeyAlias=elsewhere\" changes how host keys are checked; it is not allowed"},
        {with([](auto& c) { c.extra_args = {"-v", "-o", "userknownhostsfile /tmp/mine"}; }),
         "the extra argument \"userknownhostsfile /tmp/mine\" changes how host keys are checked; it is not allowed"},
        {with([](auto& c) { c.extra_args = {"-4vo", "StrictHostKeyChecking=no"}; }),
         "the extra argument \"StrictHostKeyChecking=no\" changes how host keys are checked; it is not allowed"},
        // ssh skips blanks before the keyword and takes it in quotes too.
        {with([](auto& c) { c.extra_args = {"-o", " HostKeyAlias=elsewhere"}; }),
         "the extra argument \" HostKeyAlias=elsewhere\" changes how host keys are checked; it is not allowed"},
        {with([](auto& c) { c.extra_args = {"-o\"CheckHostIP\" no"}; }),
         "the extra argument \"\"CheckHostIP\" no\" changes how host keys are checked; it is not allowed"},
        {with([](auto& c) { c.extra_args = {"-F/tmp/other_config"}; }),
         "the extra argument \"-F/tmp/other_config\" changes how host keys are checked; it is not allowed"},
        {with([](auto& c) { c.auth = wire::ssh_auth::KeyFile{.key_path = ""}; }),
         "A private key path is required for key-file auth"},
        {with([](auto& c) { c.auth = wire::ssh_auth::KeyStored{}; }), "Paste or load a private key to store in the cluster"},
        {with([](auto& c) { c.auth = wire::ssh_auth::SavedPassword{Uuid::random_v4()}; }),
         "Choose a saved credential, or add one first"},
    };
    for (const auto& tc : cases) {
        c.send(rq::SaveSshConnection{.connection = tc.connection});
        auto error = c.await_body<m::SshError>(patience);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, tc.message);
    }
    // Options that leave host keys alone are taken.
    c.send(rq::SaveSshConnection{.connection = with([](auto& conn) {
        conn.extra_args = {"-v", "-o", "ServerAliveInterval=30", "-oConnectTimeout=5"};
    })});
    auto saved = c.await_body<m::SshConnectionSaved>(patience);
    ASSERT_TRUE(saved);
    c.send(rq::DeleteSshConnection{.id = saved->connection.id, .node_id = std::nullopt});
    ASSERT_TRUE(c.await_body<m::SshConnectionDeleted>(patience));
    c.send(rq::ListSshConnections{.node_id = Uuid::random_v4()});
    auto other = c.await_body<m::SshError>(patience);
    ASSERT_TRUE(other);
    c.send(rq::ListSshConnections{});
    auto list = c.await_body<m::SshConnections>(patience);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->connections.empty());
}

}  // namespace
}  // namespace vesk::daemon
