#pragma once
// A merge that leaves every kind of conflict git names, in a repository
// with one commit and a committer configured: both sides edited a file, both
// added one, one side deleted what the other edited, and a file renamed
// differently on each side (deleted by both, added by each).

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/projects/git.hpp"

namespace vesk::daemon::testing {

// Each conflicted path and the two letters git's porcelain gives it.
inline std::map<std::string, std::string> leave_every_conflict(const std::filesystem::path& repo) {
    // Each file's text names it and shares no line with another: git pairs
    // no deleted file with an added one as a rename.
    auto write = [&](const char* name, const char* side) {
        std::ofstream(repo / name, std::ios::binary) << name << "\n" << side << "\n";
    };
    auto git = [&](std::vector<std::string> args, bool must_pass = true) {
        auto out = must_pass ? git::run(repo, args) : git::run_any_status(repo, args);
        EXPECT_TRUE(out) << out.error().message();
    };
    write("both-edited.txt", "base");
    write("renamed.txt", "base");
    write("edited-by-us.txt", "base");
    write("edited-by-them.txt", "base");
    git({"add", "-A"});
    git({"commit", "-q", "-m", "before the branches"});
    git({"checkout", "-q", "-b", "theirs"});
    write("both-edited.txt", "theirs");
    write("both-added.txt", "theirs");
    git({"mv", "renamed.txt", "their-name.txt"});
    git({"rm", "-q", "edited-by-us.txt"});
    write("edited-by-them.txt", "theirs");
    git({"add", "-A"});
    git({"commit", "-q", "-m", "theirs"});
    git({"checkout", "-q", "-"});
    write("both-edited.txt", "ours");
    write("both-added.txt", "ours");
    git({"mv", "renamed.txt", "our-name.txt"});
    write("edited-by-us.txt", "ours");
    git({"rm", "-q", "edited-by-them.txt"});
    git({"add", "-A"});
    git({"commit", "-q", "-m", "ours"});
    git({"merge", "theirs"}, false);
    return {{"both-edited.txt", "UU"}, {"both-added.txt", "AA"},  {"edited-by-us.txt", "UD"},
            {"edited-by-them.txt", "DU"}, {"our-name.txt", "AU"}, {"their-name.txt", "UA"},
            {"renamed.txt", "DD"}};
}

}  // namespace vesk::daemon::testing
