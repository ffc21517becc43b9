// A real etcd member started by the daemon's supervisor: its client side is
// a socket file that no other program can take (one left by an etcd killed
// hard is cleared); when a port it listens on is
// held by another socket, it says why it ended and starts once the port is
// free; a folder too deep for a socket's name takes a private folder of its
// own for the socket, never a loopback port.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/cluster/cluster_ca.hpp"
#include "daemon/cluster/etcd.hpp"
#include "daemon/cluster/etcd_member.hpp"
#include "platform/processes.hpp"
#include "util/testing/support.hpp"

namespace vesk::daemon::cluster {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// A safety net only: on a loaded machine etcd takes seconds to start.
constexpr auto member_wait = 120s;

// A listening socket on a loopback port, held until it is closed.
class HeldPort {
public:
    HeldPort() {
        for (int attempt = 0; attempt < 50 && fd_ < 0; ++attempt) {
            port_ = vesk::testing::free_loopback_port();
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port_);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0) fd_ = fd;
            else ::close(fd);
        }
    }
    ~HeldPort() { close(); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    bool held() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

MemberOptions member_options(const std::filesystem::path& folder, std::uint16_t peer_port) {
    auto certs = write_member_certificates("member-test-token", {"127.0.0.1"}, folder / "tls");
    EXPECT_TRUE(certs.has_value());
    MemberOptions o{.name = "n1",
                    .data_dir = folder / "etcd",
                    .peer_host = "127.0.0.1",
                    .peer_port = peer_port,
                    .certificates = certs.value_or(MemberCertificates{})};
    o.initial_cluster = "n1=" + peer_url_of(o.peer_host, o.peer_port);
    return o;
}

EtcdClient client_of(const EtcdMember& m) { return EtcdClient(m.client_url(), m.client_socket(), 2s); }

// Until a key written through the member reads back.
bool answers(const EtcdMember& m) {
    auto etcd = client_of(m);
    auto deadline = clock_type::now() + member_wait;
    while (clock_type::now() < deadline) {
        if (etcd.put("probe", "here")) {
            auto got = etcd.get("probe");
            return got && *got && (*got)->value == "here";
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

std::optional<std::string> first_failure(const EtcdMember& m) {
    auto deadline = clock_type::now() + member_wait;
    while (clock_type::now() < deadline) {
        if (auto f = m.last_failure()) return f;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

TEST(ClusterMemberTest, TheClientSideIsASocketFileBesideTheData) {
    vesk::testing::TempDir dir;
    EtcdMember member(member_options(dir.path(), vesk::testing::free_loopback_port()));
    ASSERT_EQ(member.client_socket(), client_socket_of(dir / "etcd"));
    ASSERT_FALSE(member.client_socket().empty());
    EXPECT_EQ(member.client_socket().parent_path(), dir.path());
    EXPECT_TRUE(answers(member)) << member.last_failure().value_or("no failure told");
    EXPECT_TRUE(std::filesystem::is_socket(member.client_socket()));
}

// What a process killed while it listened leaves behind.
void leave_socket_file(const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(fd, 1);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::is_socket(path));
}

TEST(ClusterMemberTest, ASocketFileLeftByAKilledMemberDoesNotKeepTheNextFromStarting) {
    vesk::testing::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(leave_socket_file(client_socket_of(dir / "etcd")));
    EtcdMember member(member_options(dir.path(), vesk::testing::free_loopback_port()));
    EXPECT_TRUE(answers(member)) << member.last_failure().value_or("no failure told");
}

TEST(ClusterMemberTest, APeerPortHeldByAnotherSocketIsToldAndTheMemberStartsOnceItIsFree) {
    vesk::testing::TempDir dir;
    HeldPort peer;
    ASSERT_TRUE(peer.held());
    EtcdMember member(member_options(dir.path(), peer.port()));
    auto failure = first_failure(member);
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("a port it listens on is taken"), std::string::npos) << *failure;
    EXPECT_NE(failure->find(fmt::format(":{}", peer.port())), std::string::npos) << *failure;
    peer.close();
    EXPECT_TRUE(answers(member)) << member.last_failure().value_or("");
}

// The TCP ports the etcd on `data_dir` listens on, from its descriptors and
// the kernel's socket tables.
std::set<std::uint16_t> listening_ports_of_member(const std::filesystem::path& data_dir) {
    std::set<std::string> inodes;
    for (const auto& p : platform::list_processes()) {
        bool ours = false;
        for (std::size_t i = 0; i + 1 < p.args.size(); ++i) ours = ours || (p.args[i] == "--data-dir" && p.args[i + 1] == data_dir.string());
        if (!ours) continue;
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", p.pid), ec)) {
            auto target = std::filesystem::read_symlink(fd.path(), ec).string();
            if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    std::set<std::uint16_t> ports;
    for (const auto* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state != "0A" || !inodes.contains(inode)) continue;  // 0A: listening
            ports.insert(static_cast<std::uint16_t>(std::stoul(local.substr(local.rfind(':') + 1), nullptr, 16)));
        }
    }
    return ports;
}

TEST(ClusterMemberTest, AFolderTooDeepForASocketNameTakesClientsInAPrivateFolderNotOnAPort) {
    vesk::testing::TempDir dir;
    // A data folder of about 100 characters: its socket's path does not fit.
    auto deep = dir.path() / std::string(std::max<std::size_t>(10, 100 - dir.path().string().size()), 'd');
    std::filesystem::create_directories(deep);
    ASSERT_TRUE(client_socket_of(deep / "etcd").empty());
    auto o = member_options(deep, vesk::testing::free_loopback_port());
    std::filesystem::path folder;
    {
        EtcdMember member(o);
        ASSERT_FALSE(member.client_socket().empty());
        folder = member.client_socket().parent_path();
        EXPECT_LT(member.client_socket().string().size(), sizeof(sockaddr_un::sun_path));
        EXPECT_FALSE(member.client_socket().string().starts_with(deep.string()));
        struct stat st{};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(member.client_url(), "http://localhost");
        EXPECT_TRUE(answers(member)) << member.last_failure().value_or("");
        EXPECT_TRUE(std::filesystem::is_socket(member.client_socket()));
        // Its one TCP port is the peers', which asks for their certificates.
        EXPECT_EQ(listening_ports_of_member(o.data_dir), (std::set<std::uint16_t>{o.peer_port}));
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace vesk::daemon::cluster
