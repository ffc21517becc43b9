#pragma once
// The S3-compatible object storage the notes vault syncs with, behind one
// small interface. The one implementation speaks S3's REST API over libcurl,
// path-style, every request signed with AWS Signature Version 4 by libcurl
// itself (CURLOPT_AWS_SIGV4).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace vesk::daemon::notes {

struct S3Target {
    std::string endpoint;  // e.g. "http://127.0.0.1:4568"; empty: AWS S3 of `region`
    std::string bucket;
    std::string region;  // empty: "us-east-1"
    std::string access_key;
    std::string secret_key;
};

struct S3Object {
    std::string key;
    std::string etag;  // without its quotes
    std::uint64_t size = 0;
};

// What a sync takes in of the storage's listing. Past any of them the
// listing is refused whole: what it left out would count as deleted.
struct ListingLimits {
    std::size_t max_pages = 1000;
    std::size_t max_keys = 100000;
    std::size_t max_bytes = 64 * 1024 * 1024;  // of every page's XML together
};

class S3Store {
public:
    virtual ~S3Store() = default;
    // Every request from now on ends by `deadline`, and at once when `stop`
    // is asked.
    virtual void bound(std::chrono::steady_clock::time_point deadline, std::stop_token stop) = 0;
    // Every object whose key starts with `prefix`, all pages of the listing.
    virtual Result<std::vector<S3Object>> list(const std::string& prefix, const ListingLimits& limits) = 0;
    // The object's bytes go to `sink` as they come; broken off past
    // `max_bytes`, whatever size the server said, or when `sink` fails.
    using Sink = std::function<Status(std::string_view)>;
    virtual Status get(const std::string& key, std::size_t max_bytes, const Sink& sink) = 0;
    // Stored only over the object whose ETag is `over_etag`, or where there
    // is none when it is empty: an object another device wrote after the
    // listing is not overwritten but refused, naming the key. The stored
    // object's ETag.
    virtual Result<std::string> put(const std::string& key, const std::string& data,
                                    const std::optional<std::string>& over_etag) = 0;
    // Deleted only while the object's ETag is `over_etag`: one another device
    // wrote after the listing stays, refused naming the key. A store that
    // knows no conditional deletes deletes it as listed or not.
    virtual Status remove(const std::string& key, const std::string& over_etag) = 0;
    // One small listing: whether the bucket answers to these credentials.
    virtual Status check() = 0;
};

std::unique_ptr<S3Store> open_s3_store(S3Target target);

// "%XX" for every byte but the unreserved ones (and "/" when `keep_slash`),
// as the signature's canonical form wants it.
std::string s3_uri_encode(std::string_view text, bool keep_slash);

}  // namespace vesk::daemon::notes
