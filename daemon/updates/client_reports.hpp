#pragma once
// A client's app log or front-end diagnostics, fetched for another client:
// the daemon pushes the request to the named app, waits for its answer and
// relays it to the asker. Each request is answered once: with the app's
// lines, with "client disconnected" when the app goes away first, or with
// the time-limit error when it stays silent.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "util/uuid.hpp"

namespace vesk::daemon::updates {

inline constexpr std::chrono::seconds client_report_limit{15};

enum class ReportKind { app_log, frontend_diagnostics };

struct ReportAnswer {
    std::string client_id;
    std::vector<std::string> lines;
    std::optional<std::string> error;
};

class ClientReports {
public:
    using Deliver = std::function<void(ReportAnswer)>;

    explicit ClientReports(std::chrono::milliseconds limit = client_report_limit);
    ~ClientReports();
    ClientReports(const ClientReports&) = delete;
    ClientReports& operator=(const ClientReports&) = delete;

    // A fresh request id; `deliver` runs once, on some thread, with the answer.
    Uuid open(ReportKind kind, std::string client_id, std::string asker, Deliver deliver);
    // The answer of connection `from`: delivered when it matches an open
    // request of that kind put to that very client; false otherwise.
    bool answer(ReportKind kind, const Uuid& request_id, const std::string& from, std::vector<std::string> lines,
                std::optional<std::string> error);
    // The connection is gone: what was asked of it fails, what it asked is dropped.
    void connection_closed(const std::string& connection_id);

private:
    struct Pending {
        ReportKind kind;
        std::string client_id;
        std::string asker;
        Deliver deliver;
        std::chrono::steady_clock::time_point deadline;
    };
    void expire_loop();

    std::chrono::milliseconds limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<Uuid, Pending> pending_;
    std::thread timer_;
};

}  // namespace vesk::daemon::updates
