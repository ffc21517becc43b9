#pragma once
// The update manifest a test server offers: each artifact named and served
// as "<kind>-new" beside the manifest, for this platform.

#include <string>
#include <vector>

namespace vesk::cli::testing {

struct Artifact {
    std::string kind;
    std::string body;
    std::string sha256;
};

inline std::string manifest(const std::string& version, const std::vector<Artifact>& artifacts) {
    std::string out = "{\"version\":\"" + version + "\",\"artifacts\":[";
    for (std::size_t i = 0; i < artifacts.size(); ++i) {
        const auto& a = artifacts[i];
        if (i) out += ",";
        out += "{\"kind\":\"" + a.kind + "\",\"platform\":\"linux-x64\",\"filename\":\"" + a.kind +
               "-new\",\"sha256\":\"" + a.sha256 + "\",\"size\":" + std::to_string(a.body.size()) + ",\"url\":\"" +
               a.kind + "-new\"}";
    }
    return out + "]}";
}

}  // namespace vesk::cli::testing
