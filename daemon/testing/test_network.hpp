#pragma once
// A private network of network namespaces for cluster tests: one namespace
// per node, whose peer link goes to a bridge in a namespace of its own (the
// cluster's network, cut and joined again per node), and whose client link
// comes to one clients' namespace (so the test reaches every daemon, cut off
// or not, from sockets made there). The test's own namespace is left as it
// is: a browser running beside it drops its requests when an address of its
// namespace changes. Everything it made goes when the value goes away.

#include <optional>
#include <string>
#include <vector>

namespace vesk::daemon::testing {

// Moves the calling thread into the network namespace at `path`; the failure's text.
std::optional<std::string> enter_namespace(const std::string& path);

class TestNetwork {
public:
    // Why no network can be made here (not root, no `ip`); none when one can.
    static std::optional<std::string> unavailable();

    explicit TestNetwork(int nodes);
    ~TestNetwork();
    TestNetwork(const TestNetwork&) = delete;
    TestNetwork& operator=(const TestNetwork&) = delete;

    // What went wrong while making it; empty when it is ready.
    const std::string& failure() const { return failure_; }

    // The address the other nodes reach node `i` at (its peer link).
    std::string cluster_address(int i) const;
    // The address the test reaches node `i` at (its client link), from a
    // socket made in `client_namespace()`.
    std::string client_address(int i) const;
    std::string client_namespace() const;  // its path under /run/netns
    // What comes before a program to run it in node `i`'s namespace.
    std::vector<std::string> launcher(int i) const;
    // Moves the calling thread into node `i`'s namespace (threads it starts
    // then are there too); the failure's text.
    std::optional<std::string> enter(int i) const;

    // Takes node `i`'s port on the bridge down, or up again; the failure's text.
    std::optional<std::string> cut(int i);
    std::optional<std::string> join(int i);

    // Why links cannot be cut one by one here (no `nft`); none when they can.
    static std::optional<std::string> no_firewall();
    // Drops, silently and both ways, what nodes `a` and `b` send each other
    // over their peer links (the links stay up, as across a broken switch);
    // the failure's text.
    std::optional<std::string> cut_link(int a, int b);
    // Lets through again everything `cut_link` dropped; the failure's text.
    std::optional<std::string> heal();

private:
    std::string node_namespace(int i) const;
    std::string client_namespace_name() const;
    std::string bridge_port(int i) const;
    std::string client_link(int i) const;
    std::optional<std::string> ip(const std::vector<std::string>& args);
    std::optional<std::string> nft(int node, const std::string& script);

    int nodes_ = 0;
    std::string tag_;  // this process's part of every name
    int subnet_ = 0;   // the second and third octet of 10.x.y.0/24, x * 256 + y
    std::string failure_;
    std::vector<bool> filtered_;  // node i's namespace holds the table of cut links
};

}  // namespace vesk::daemon::testing
