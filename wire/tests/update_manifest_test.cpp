// The update manifest: where a channel's manifest lies, and reading a
// manifest document with the exact error texts and positions.

#include "wire/update_manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vesk::wire {
namespace {

TEST(UpdateManifest, ManifestUrlOfEachChannel) {
    struct Case {
        const char* base;
        UpdateChannel channel;
        const char* url;
    };
    const auto stable = UpdateChannel::SemiStable;
    const auto unstable = UpdateChannel::Unstable;
    const Case cases[] = {
        {"https://dl.example/vesk", stable, "https://dl.example/vesk/manifest.json"},
        {"https://dl.example/vesk", unstable, "https://dl.example/vesk/manifest-unstable.json"},
        {"https://dl.example/vesk/", stable, "https://dl.example/vesk/manifest.json"},
        {"https://dl.example/vesk///", unstable, "https://dl.example/vesk/manifest-unstable.json"},
        {"https://dl.example/vesk/manifest.json", unstable, "https://dl.example/vesk/manifest-unstable.json"},
        {"https://dl.example/vesk/manifest-unstable.json", stable, "https://dl.example/vesk/manifest.json"},
        {"https://dl.example/vesk/latest.json", stable, "https://dl.example/vesk/manifest.json"},
        {"https://dl.example/vesk/.json", stable, "https://dl.example/vesk/manifest.json"},
        {"https://dl.example/vesk/latest.json/", unstable, "https://dl.example/vesk/manifest-unstable.json"},
        {"https://dl.example/vesk/Manifest.JSON", stable, "https://dl.example/vesk/Manifest.JSON/manifest.json"},
        {"releases", stable, "releases/manifest.json"},
        {"latest.json", stable, "latest.json/manifest.json"},
        {"", unstable, "/manifest-unstable.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(manifest_url_for_channel(c.base, c.channel), c.url) << c.base;
}

std::string outcome(std::string_view body) {
    auto m = read_remote_update_manifest(body);
    if (!m) return "error: " + m.error().message();
    return diagnostic_text(*m);
}

#define ARTIFACT \
    R"({"kind":"cli","platform":"linux-x64","filename":"vesk","sha256":"ab12","size":5,"url":"https://dl.example/vesk"})"
#define ARTIFACT_TEXT \
    R"(RemoteArtifact { kind: Cli, platform: "linux-x64", filename: "vesk", sha256: "ab12", size: 5, url: "https://dl.example/vesk", build_date: "" })"

TEST(UpdateManifest, ReadsManifestsAndTheirArtifacts) {
    struct Case {
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {R"({"version":"1.2.0","build_date":"2026-12-01","artifacts":[)" ARTIFACT "]}",
         R"(RemoteUpdateManifest { version: "1.2.0", build_date: "2026-12-01", artifacts: [)" ARTIFACT_TEXT "] }"},
        // Unknown members at both levels are skipped, whatever they hold.
        {R"({"channel":{"a":[1,{"b":null}]},"version":"1","artifacts":[{"extra":[[]],"kind":"daemon","platform":"p",)"
         R"("filename":"","sha256":"not hex at all","size":18446744073709551615,"url":"u","build_date":"d"}]})",
         R"(RemoteUpdateManifest { version: "1", build_date: "", artifacts: [RemoteArtifact { kind: Daemon, )"
         R"(platform: "p", filename: "", sha256: "not hex at all", size: 18446744073709551615, url: "u", build_date: "d" }] })"},
        {R"( {"version":"1","artifacts":[]} )" "\n\t\r",
         R"(RemoteUpdateManifest { version: "1", build_date: "", artifacts: [] })"},
        // Two artifacts of one kind and platform are both kept, in order.
        {R"({"version":"1","artifacts":[)" ARTIFACT "," ARTIFACT "]}",
         R"(RemoteUpdateManifest { version: "1", build_date: "", artifacts: [)" ARTIFACT_TEXT ", " ARTIFACT_TEXT "] }"},
        {R"({"version":"1","artifacts":[{"kind":{"android_apk":null},"platform":"p","filename":"f","sha256":"s","size":0,"url":"u"}]})",
         "~kind: AndroidApk,"},
        {R"(["1","d",[]])", R"(RemoteUpdateManifest { version: "1", build_date: "d", artifacts: [] })"},
        {R"({"version":"1","artifacts":[["app_installer","p","f","s",1,"u"]]})",
         R"(~RemoteArtifact { kind: AppInstaller, platform: "p", filename: "f", sha256: "s", size: 1, url: "u", build_date: "" })"},
        // Missing members, the first in field order.
        {R"({"version":"1"})", "error: missing field `artifacts` at line 1 column 15"},
        {"{\n  \"artifacts\": []\n}", "error: missing field `version` at line 3 column 1"},
        {R"({"version":"1","artifacts":[{"kind":"cli","platform":"linux-x64","filename":"vesk","sha256":"ab12","size":5}]})",
         "error: missing field `url` at line 1 column 108"},
        {R"({"version":"1","artifacts":[{}]})", "error: missing field `kind` at line 1 column 30"},
        {R"({"version":"1","version":"1","artifacts":[]})", "error: duplicate field `version` at line 1 column 24"},
        // A kind of another spelling makes the whole manifest unreadable.
        {R"({"version":"1","artifacts":[{"kind":"CLI","platform":"linux-x64","filename":"vesk","sha256":"ab12","size":5,"url":"u"}]})",
         "error: unknown variant `CLI`, expected one of `daemon`, `cli`, `app_installer`, `android_apk` at line 1 column 41"},
        {R"({"version":"1","artifacts":[{"kind":{"cli":{}},"platform":"p"}]})",
         "error: invalid type: map, expected unit at line 1 column 43"},
        // A checksum that is no text.
        {R"({"version":"1","artifacts":[{"kind":"cli","platform":"linux-x64","filename":"vesk","sha256":12,"size":5,"url":"u"}]})",
         "error: invalid type: integer `12`, expected a string at line 1 column 94"},
        {R"({"version":"1","build_date":null,"artifacts":[]})",
         "error: invalid type: null, expected a string at line 1 column 32"},
        {R"({"version":"1","artifacts":{}})", "error: invalid type: map, expected a sequence at line 1 column 27"},
        {R"({"version":"1","artifacts":[5]})",
         "error: invalid type: integer `5`, expected struct RemoteArtifact at line 1 column 29"},
        {R"("1.2.0")", "error: invalid type: string \"1.2.0\", expected struct RemoteUpdateManifest at line 1 column 7"},
        // Array forms.
        {R"(["1"])", "error: invalid length 2, expected struct RemoteUpdateManifest with 3 elements at line 1 column 5"},
        {"[]", "error: invalid length 0, expected struct RemoteUpdateManifest with 3 elements at line 1 column 2"},
        {R"(["1","d",[],4])", "error: trailing characters at line 1 column 13"},
        {R"({"version":"1","artifacts":[["cli","p","f","s",1]]})",
         "error: invalid length 5, expected struct RemoteArtifact with 7 elements at line 1 column 49"},
        {R"({"version":"1","artifacts":[["cli","p","f","s",1,"u","d","x"]]})",
         "error: trailing characters at line 1 column 58"},
        // The text around the document.
        {R"({"version":"1","artifacts":[]} {})", "error: trailing characters at line 1 column 32"},
        {"\xEF\xBB\xBF{\"version\":\"1\",\"artifacts\":[]}", "error: expected value at line 1 column 1"},
        {R"({"version":"1",})", "error: trailing comma at line 1 column 16"},
        {R"({"version":"1","artifacts":[)", "error: EOF while parsing a list at line 1 column 28"},
    };
    for (const auto& c : cases) {
        std::string got = outcome(c.body);
        if (c.expected.starts_with("~")) EXPECT_NE(got.find(c.expected.substr(1)), std::string::npos) << got;
        else EXPECT_EQ(got, c.expected) << c.body;
    }
}

TEST(UpdateManifest, SizesAreWholeNumbersWithoutFractionOrExponent) {
    const std::pair<std::string, std::string> cases[] = {
        {"0", ""},
        {"18446744073709551615", ""},
        {"1.0", "invalid type: floating point `1.0`, expected u64 at line 1 column 95"},
        {"1e3", "invalid type: floating point `1000.0`, expected u64 at line 1 column 95"},
        {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 94"},
        {R"("1")", R"(invalid type: string "1", expected u64 at line 1 column 95)"},
        {"18446744073709551616",
         "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 112"},
    };
    for (const auto& [size, error] : cases) {
        std::string body = R"({"version":"1","artifacts":[{"kind":"cli","platform":"p","filename":"f","sha256":"s","size":)" +
                           size + R"(,"url":"u"}]})";
        auto m = read_remote_update_manifest(body);
        if (error.empty()) {
            ASSERT_TRUE(m) << m.error().message();
            EXPECT_EQ(std::to_string(m->artifacts.at(0).size), size);
        } else {
            ASSERT_FALSE(m) << size;
            EXPECT_EQ(m.error().message(), error);
        }
    }
}

}  // namespace
}  // namespace vesk::wire
