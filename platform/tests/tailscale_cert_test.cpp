// The certificate from the Tailscale tool as a daemon takes it: a run that
// does not end is given up, and a certificate the caller refuses is not put
// in place; either way what was there before stays and nothing is left.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tailscale_cert.hpp"
#include "platform/tests/fake_tailscale.hpp"
#include "util/testing/support.hpp"

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeTailscale;

std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TailscaleCert, ARunGivenUpOrACertificateRefusedLeavesTheFilesThereAsTheyWere) {
    FakeTailscale tailscale;
    ::unsetenv("TORMIL_TAILSCALE_BIN");
    ::setenv("VESK_TAILSCALE_BIN", tailscale.program().c_str(), 1);
    const struct {
        const char* name;
        FakeTailscale::Cert cert;
        std::chrono::seconds time_limit;
        std::function<Status(const CertificateFiles&)> accept;
        std::string message;
    } cases[] = {
        {"the tool never ends", FakeTailscale::Cert::never_ends, 1s, {}, "`tailscale cert` did not end within 1 s"},
        // A limit a loaded machine's run of the fake tool never reaches, so the refusal is what ends it.
        {"the caller refuses what it issued", FakeTailscale::Cert::issues, 300s,
         [](const CertificateFiles& staged) -> Status {
             EXPECT_NE(text_of(staged.cert).find("BEGIN CERTIFICATE"), std::string::npos);
             return fail("not this one");
         },
         "not this one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vesk::testing::TempDir dir;
        CertificateFiles files{dir / "n.ts.net.crt", dir / "n.ts.net.key"};
        std::ofstream(files.cert) << "old certificate";
        std::ofstream(files.key) << "old key";
        tailscale.set_cert(c.cert);
        auto got = obtain_certificate("n.ts.net", files, {.time_limit = c.time_limit}, c.accept);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().report(), c.message);
        EXPECT_EQ(text_of(files.cert), "old certificate");
        EXPECT_EQ(text_of(files.key), "old key");
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"n.ts.net.crt", "n.ts.net.key"}));
    }
}

}  // namespace
}  // namespace vesk::platform
