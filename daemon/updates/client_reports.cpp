#include "daemon/updates/client_reports.hpp"

#include <fmt/format.h>

namespace vesk::daemon::updates {

ClientReports::ClientReports(std::chrono::milliseconds limit) : limit_(limit), timer_([this] { expire_loop(); }) {}

ClientReports::~ClientReports() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    timer_.join();
}

Uuid ClientReports::open(ReportKind kind, std::string client_id, std::string asker, Deliver deliver) {
    auto id = Uuid::random_v4();
    {
        std::lock_guard lock(mutex_);
        pending_.emplace(id, Pending{kind, std::move(client_id), std::move(asker), std::move(deliver),
                                     std::chrono::steady_clock::now() + limit_});
    }
    wake_.notify_all();
    return id;
}

bool ClientReports::answer(ReportKind kind, const Uuid& request_id, const std::string& from,
                           std::vector<std::string> lines, std::optional<std::string> error) {
    Deliver deliver;
    std::string client_id;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(request_id);
        // Only the client asked may answer, and only the kind it was asked.
        if (it == pending_.end() || it->second.kind != kind || it->second.client_id != from) return false;
        deliver = std::move(it->second.deliver);
        client_id = std::move(it->second.client_id);
        pending_.erase(it);
    }
    deliver({std::move(client_id), std::move(lines), std::move(error)});
    return true;
}

void ClientReports::connection_closed(const std::string& connection_id) {
    std::vector<std::pair<Pending, std::string>> failed;
    {
        std::lock_guard lock(mutex_);
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second.client_id == connection_id) {
                failed.emplace_back(std::move(it->second), "client disconnected");
                it = pending_.erase(it);
            } else if (it->second.asker == connection_id) {
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& [p, why] : failed) p.deliver({p.client_id, {}, why});
}

void ClientReports::expire_loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        auto now = std::chrono::steady_clock::now();
        std::vector<Pending> expired;
        auto next = std::chrono::steady_clock::time_point::max();
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second.deadline <= now) {
                expired.push_back(std::move(it->second));
                it = pending_.erase(it);
            } else {
                next = std::min(next, it->second.deadline);
                ++it;
            }
        }
        if (!expired.empty()) {
            lock.unlock();
            for (auto& p : expired) {
                auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit_).count();
                p.deliver({p.client_id, {}, fmt::format("client did not answer within {} s", seconds)});
            }
            lock.lock();
            continue;
        }
        if (next == std::chrono::steady_clock::time_point::max()) {
            wake_.wait(lock);
        } else {
            wake_.wait_until(lock, next);
        }
    }
}

}  // namespace vesk::daemon::updates
