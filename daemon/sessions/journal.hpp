#pragma once
// The output of a kept session, appended to files as it comes, so that a
// daemon that is killed (SIGKILL, the OOM killer) leaves the session's
// history to the next one: a clean stop saves the ring whole, a kill saves
// nothing.
//
// Two files per session in the saved sessions' folder: <id>.output, written
// now, and <id>.output.old, the one before it. Once the current file holds a
// ring's worth it becomes the old one (the older is dropped) and a new one
// starts, so the two together hold at least the ring's newest output and at
// most about two rings. Appended in one write per read turn, never synced:
// what a killed process wrote is in the page cache for the next one.
//
// A record: "<seq> <length>\n", the frame's text and "\n" (as in a saved
// session). A record cut short by the kill ends what is read.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/sessions/output.hpp"
#include "util/error.hpp"

namespace vesk::daemon {

// One frame's record header.
std::string frame_record_header(std::uint64_t seq, std::size_t length);
// Reads one record; false at the end or at a damaged or cut-short record.
bool read_frame_record(std::istream& in, std::uint64_t& seq, std::string& text, std::size_t max_length);

using JournalFrames = std::vector<std::pair<std::uint64_t, std::string>>;  // oldest first, seqs without a gap

class OutputJournal {
public:
    // Starts the journal of session `id` anew in `dir`, holding `frames`
    // (what the ring holds when a session is taken back). `segment_bytes`:
    // the ring's budget.
    static Result<OutputJournal> start(const std::filesystem::path& dir, const Uuid& id, std::size_t segment_bytes,
                                       const std::vector<SharedBytes>& frames = {});
    // What the journal of `id` holds, the newest `max_bytes` of text or a
    // little more; empty when there is none.
    static JournalFrames read(const std::filesystem::path& dir, const Uuid& id, std::size_t max_bytes);
    static void remove(const std::filesystem::path& dir, const Uuid& id);
    // Whether `path` is a journal's file, and then of which session.
    static std::optional<Uuid> session_of(const std::filesystem::path& path);

    OutputJournal(OutputJournal&& other) noexcept;
    OutputJournal& operator=(OutputJournal&& other) noexcept;
    OutputJournal(const OutputJournal&) = delete;
    OutputJournal& operator=(const OutputJournal&) = delete;
    ~OutputJournal();

    // Queues a frame (a header and its text); `flush` writes what is queued.
    void add(SharedBytes frame) { queued_.push_back(std::move(frame)); }
    Status flush();

private:
    OutputJournal(std::filesystem::path current, std::filesystem::path old, std::size_t segment_bytes, int fd)
        : current_(std::move(current)), old_(std::move(old)), segment_bytes_(segment_bytes), fd_(fd) {}
    Status write_queued();
    Status next_segment();

    std::filesystem::path current_;
    std::filesystem::path old_;
    std::size_t segment_bytes_ = 0;
    std::size_t written_ = 0;  // in the current file
    int fd_ = -1;
    std::vector<SharedBytes> queued_;
};

}  // namespace vesk::daemon
