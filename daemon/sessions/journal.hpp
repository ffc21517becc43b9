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
// most about two rings. Appended on a writer thread of its own, one write
// for all that waited, never synced: what a killed process wrote is in the
// page cache for the next one; what its writer had not reached is lost.
//
// A record: "<seq> <length>\n", the frame's text and "\n" (as in a saved
// session). A record cut short by the kill ends what is read.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <filesystem>
#include <istream>
#include <optional>
#include <span>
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

// One session's journal. Frames are added on the session's reading path
// and written by a `JournalWriter`, in one write for all that waited.
class OutputJournal {
public:
    // Starts the journal of session `id` anew in `dir`, holding `frames`
    // (what the ring holds when a session is taken back), written before it
    // returns. `segment_bytes`: the ring's budget.
    static Result<std::shared_ptr<OutputJournal>> start(const std::filesystem::path& dir, const Uuid& id,
                                                        std::size_t segment_bytes,
                                                        const std::vector<SharedBytes>& frames = {});
    // What the journal of `id` holds, the newest `max_bytes` of text or a
    // little more; empty when there is none.
    static JournalFrames read(const std::filesystem::path& dir, const Uuid& id, std::size_t max_bytes);
    static void remove(const std::filesystem::path& dir, const Uuid& id);
    // Whether `path` is a journal's file, and then of which session.
    static std::optional<Uuid> session_of(const std::filesystem::path& path);

    OutputJournal(std::filesystem::path current, std::filesystem::path old, std::size_t segment_bytes, int fd)
        : current_(std::move(current)), old_(std::move(old)), segment_bytes_(segment_bytes), fd_(fd) {}
    OutputJournal(const OutputJournal&) = delete;
    OutputJournal& operator=(const OutputJournal&) = delete;
    ~OutputJournal();

    // Queues a frame; true when nothing waited before it (the journal then
    // wants its writer). A writer a ring behind loses what waits: the
    // journal goes on after a gap, and what is read back starts after it.
    bool add(SharedBytes frame);
    // Writes what waits; a failure ends the journal.
    Status flush();
    // Nothing more is written (a write under way ends first).
    void close();

private:
    Status write_queued(std::span<const SharedBytes> frames);
    Status next_segment();

    const std::filesystem::path current_;
    const std::filesystem::path old_;
    const std::size_t segment_bytes_;
    std::mutex write_mutex_;   // held while writing; guards what follows
    std::size_t written_ = 0;  // in the current file
    int fd_ = -1;
    std::mutex queue_mutex_;  // guards what follows
    std::vector<SharedBytes> queued_;
    std::size_t queued_bytes_ = 0;
    bool closed_ = false;
};

// Writes journals on a thread of its own, so that a slow disk never holds up
// reading a terminal.
class JournalWriter {
public:
    JournalWriter();
    // Writes what still waits, then ends its thread.
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    void wake(std::shared_ptr<OutputJournal> journal);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::shared_ptr<OutputJournal>> waiting_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace vesk::daemon
