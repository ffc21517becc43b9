#pragma once
// s3rver on a free loopback port, serving the bucket "notes" from a private
// folder, and the AWS SDK's client reading it back: the S3 peer of the notes
// sync's tests and benchmark. `dir` is daemon/notes/tests/s3, whose packages
// scripts/test installs.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "util/testing/support.hpp"

namespace vesk::daemon::testing {

class S3Server {
public:
    struct Options {
        // A method and a path ("PUT /notes/team/a.md", "DELETE …"): the
        // first such request is held until release().
        std::string hold;
        // Conditional deletes answered 501, as by a store that knows none.
        bool no_conditional_delete = false;
    };
    explicit S3Server(std::filesystem::path dir, Options options);
    explicit S3Server(std::filesystem::path dir) : S3Server(std::move(dir), Options{}) {}
    // 0 when the server did not come up.
    std::uint16_t port() const { return port_; }
    std::string endpoint() const;

    // SIGSTOP: the server keeps what it accepted but answers nothing, as a
    // stalled one does, until resume().
    void pause();
    void resume();
    // Whether the request it was told to hold has come (waits for it).
    bool held(std::chrono::milliseconds timeout);
    void release();
    // Loopback connections open to the server now, as the kernel lists them.
    std::size_t open_connections() const;

    // The SDK's listing under `prefix` with its exit code and output: on
    // success `stdout_text` is a JSON object of key to the SHA-256 of the bytes.
    vesk::testing::ChildOutput read_objects(const std::string& prefix, std::chrono::seconds limit) const;

private:
    std::filesystem::path dir_;
    vesk::testing::TempDir root_;
    std::unique_ptr<vesk::testing::Child> child_;
    std::uint16_t port_ = 0;
};

}  // namespace vesk::daemon::testing
