#include "daemon/auth.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace vesk::daemon {

bool secrets_equal(std::string_view a, std::string_view b) {
    // Comparing digests makes the work the same for any two lengths.
    unsigned char da[SHA256_DIGEST_LENGTH];
    unsigned char db[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), da);
    SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), db);
    return CRYPTO_memcmp(da, db, sizeof da) == 0;
}

TokenMatch match_token(const DaemonConfig& config, std::string_view presented) {
    bool node = config.token && !config.token->empty() && secrets_equal(*config.token, presented);
    bool cluster = config.cluster && !config.cluster->cluster_token.empty() &&
                   secrets_equal(config.cluster->cluster_token, presented);
    if (node) return TokenMatch::node;
    if (cluster) return TokenMatch::cluster;
    return TokenMatch::none;
}

}  // namespace vesk::daemon
