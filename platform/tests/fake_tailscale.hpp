#pragma once
// A stand-in for the Tailscale tool: `version`, `status --json` from a file,
// `cert` writing a fresh self-signed certificate (for the name it is given)
// and its key where it is told. Every call is logged, one line each.

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "util/testing/support.hpp"

namespace vesk::platform::testing {

class FakeTailscale {
public:
    // What `cert` does.
    enum class Cert { issues = 0, refuses = 1, issues_a_key_of_another_certificate = 2, never_ends = 3 };

    FakeTailscale() {
        std::filesystem::create_directories(bin());
        std::ofstream(program()) << fmt::format(R"SH(#!/bin/sh
echo "$@" >> '{log}'
case "$1" in
  version) exit 0 ;;
  status) cat '{status}'; exit "$(cat '{status_code}')" ;;
  cert) code="$(cat '{cert_code}')"
        [ "$code" = 1 ] && exit 1
        [ "$code" = 3 ] && exec sleep 100000
        openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=$6" -addext "subjectAltName=DNS:$6" \
          -out "$3" -keyout "$5" 2>/dev/null || exit 1
        [ "$code" = 2 ] && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$5" 2>/dev/null
        exit 0 ;;
esac
)SH",
                                                fmt::arg("log", log().string()), fmt::arg("status", status().string()),
                                                fmt::arg("status_code", (dir_ / "status_code").string()),
                                                fmt::arg("cert_code", (dir_ / "cert_code").string()));
        std::filesystem::permissions(program(), std::filesystem::perms::owner_all);
        set_status(R"({"Self":{"DNSName":"box.tail1.ts.net.."}})");
        set_cert(Cert::issues);
    }
    std::filesystem::path bin() const { return dir_ / "bin"; }
    std::filesystem::path program() const { return bin() / "tailscale"; }
    std::filesystem::path log() const { return dir_ / "calls.log"; }
    std::filesystem::path status() const { return dir_ / "status.json"; }
    void set_status(const std::string& json, int code = 0) const {
        std::ofstream(status()) << json;
        std::ofstream(dir_ / "status_code") << code;
    }
    void set_cert(Cert what) const { std::ofstream(dir_ / "cert_code") << static_cast<int>(what); }
    std::string calls() const {
        std::ifstream in(log(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    vesk::testing::TempDir dir_;
};

}  // namespace vesk::platform::testing
