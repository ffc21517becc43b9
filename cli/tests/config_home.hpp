#pragma once
// Points the per-user config folder at a fresh temporary folder for one test.

#include <cstdlib>
#include <fstream>
#include <string>

#include "util/testing/support.hpp"

namespace vesk::cli::testing {

class ConfigHome {
public:
    ConfigHome() {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
        setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    }
    ~ConfigHome() {
        if (old_) setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
    }
    ConfigHome(const ConfigHome&) = delete;
    ConfigHome& operator=(const ConfigHome&) = delete;

    std::filesystem::path folder() const { return dir_.path() / "vesk"; }
    std::filesystem::path file(const std::string& name) const { return folder() / name; }

    void write(const std::string& name, const std::string& text) const {
        std::filesystem::create_directories(folder());
        std::ofstream(file(name), std::ios::binary) << text;
    }

private:
    vesk::testing::TempDir dir_;
    std::optional<std::string> old_;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vesk::cli::testing
