#pragma once
// The certificates the etcd members of a cluster show each other. The
// cluster's CA key is derived from the cluster token, so every node that was
// given the token (the one secret that lets a daemon into the cluster) can
// sign its own member certificate, and no CA key is ever sent or stored. The
// CA certificate is the same bytes on every node.

#include <filesystem>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace vesk::daemon::cluster {

struct MemberCertificates {
    std::filesystem::path ca;    // the cluster CA's certificate
    std::filesystem::path cert;  // this member's certificate
    std::filesystem::path key;   // this member's key (0600)
};

// Writes the three files into `folder` for a member reached at `hosts`
// (IP addresses or names), fresh member key and certificate each time.
Result<MemberCertificates> write_member_certificates(const std::string& cluster_token,
                                                     const std::vector<std::string>& hosts,
                                                     const std::filesystem::path& folder);

}  // namespace vesk::daemon::cluster
