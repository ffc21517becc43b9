// A real etcd member started by the daemon's supervisor: its client side is
// a socket file that no other program can take (one left by an etcd killed
// hard is cleared); when a port it listens on is
// held by another socket, it says why it ended and starts once the port is
// free; a folder too deep for a socket's name falls back to a loopback port.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/cluster/cluster_ca.hpp"
#include "daemon/cluster/etcd.hpp"
#include "daemon/cluster/etcd_member.hpp"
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

TEST(ClusterMemberTest, AFolderTooDeepForASocketNameListensOnALoopbackPort) {
    vesk::testing::TempDir dir;
    auto deep = dir.path() / std::string(60, 'd') / std::string(60, 'e');
    std::filesystem::create_directories(deep);
    ASSERT_TRUE(client_socket_of(deep / "etcd").empty());
    auto o = member_options(deep, vesk::testing::free_loopback_port());
    o.client_port = vesk::testing::free_loopback_port();
    EtcdMember member(o);
    EXPECT_TRUE(member.client_socket().empty());
    EXPECT_EQ(member.client_url(), fmt::format("http://127.0.0.1:{}", o.client_port));
    EXPECT_TRUE(answers(member)) << member.last_failure().value_or("");
}

}  // namespace
}  // namespace vesk::daemon::cluster
