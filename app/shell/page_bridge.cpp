#include "app/shell/page_bridge.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "app/shell/plugin_commands.hpp"
#include "util/log.hpp"
#include "wire/json.hpp"
#include "wire/json_writer.hpp"

namespace vesk::app {
namespace {

std::string json_quoted(std::string_view text) {
    std::string out;
    json::append_escaped(out, text);
    return out;
}

// The test hook: what the core does when it emits from one of its threads.
// The payloads count up from 0, so the page can check their order.
// The thread goes to `emitters`, whose owner joins it before it goes.
void run_test_emit(ShellHost& host, const json::Value& args, std::vector<std::jthread>& emitters, AnswerFn done) {
    const json::Value* event = json::find_member(args, "event");
    const json::Value* count = json::find_member(args, "count");
    if (!event || !event->get<std::string>()) return done(std::unexpected("test_emit needs an `event` text"));
    std::uint64_t times = count && count->get<std::uint64_t>() ? *count->get<std::uint64_t>() : 1;
    emitters.emplace_back([&host, name = *event->get<std::string>(), times] {
        for (std::uint64_t i = 0; i < times; ++i) host.emit(name, std::to_string(i));
    });
    done(std::string("null"));
}

// The path or paths a dialog answered with (null when cancelled).
std::vector<std::string> dialog_paths(const std::string& answer) {
    std::vector<std::string> out;
    auto value = json::parse(answer);
    if (!value) return out;
    if (auto* one = value->get<std::string>()) out.push_back(*one);
    if (auto* many = value->get<json::Array>()) {
        for (const auto& v : *many) {
            if (auto* p = v.get<std::string>()) out.push_back(*p);
        }
    }
    return out;
}

}  // namespace

Result<PageCall> parse_page_call(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return fail("invalid bridge message: " + parsed.error().text());
    const json::Value* cmd = json::find_member(*parsed, "cmd");
    if (!cmd || !cmd->get<std::string>()) return fail("invalid bridge message: no `cmd` text");
    PageCall call{*cmd->get<std::string>(), "{}", "null"};
    if (const json::Value* id = json::find_member(*parsed, "id")) call.id_json = json::to_compact(*id);
    if (const json::Value* args = json::find_member(*parsed, "args"); args && !args->is_null()) {
        if (!args->get<json::Object>()) return fail("invalid bridge message: `args` is not an object");
        call.args_json = json::to_compact(*args);
    }
    return call;
}

std::string answer_text(const CommandAnswer& answer) {
    if (answer) return "{\"ok\":" + *answer + "}";
    return "{\"err\":" + json_quoted(answer.error()) + "}";
}

EventOutbox::EventOutbox(std::function<void()> schedule_flush, EventBacklog backlog)
    : schedule_flush_(std::move(schedule_flush)), backlog_(backlog) {}

void EventOutbox::push(std::string name, std::string payload_json) {
    std::string entry = "{\"event\":" + json_quoted(name) + ",\"payload\":" +
                        (payload_json.empty() ? std::string("null") : payload_json) + "}";
    std::unique_lock lock(mutex_);
    pending_bytes_ += entry.size() + 1;
    pending_.push_back(std::move(entry));
    if (pending_bytes_ + unacknowledged_bytes_ > backlog_.high_bytes) behind_ = true;
    request_flush_locked(lock);
}

void EventOutbox::acknowledge(std::size_t bytes) {
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard lock(mutex_);
        unacknowledged_bytes_ -= std::min(bytes, unacknowledged_bytes_);
        if (!behind_ || pending_bytes_ + unacknowledged_bytes_ > backlog_.low_bytes) return;
        behind_ = false;
        ready.swap(drained_);
    }
    for (auto& r : ready) r();
}

bool EventOutbox::backlogged() {
    std::lock_guard lock(mutex_);
    return behind_;
}

std::size_t EventOutbox::unacknowledged_bytes() {
    std::lock_guard lock(mutex_);
    return unacknowledged_bytes_;
}

std::size_t EventOutbox::pending_bytes() {
    std::lock_guard lock(mutex_);
    return pending_bytes_;
}

void EventOutbox::when_drained(std::function<void()> ready) {
    {
        std::lock_guard lock(mutex_);
        if (behind_) return drained_.push_back(std::move(ready));
    }
    ready();
}

void EventOutbox::page_ready() {
    std::unique_lock lock(mutex_);
    ready_ = true;
    request_flush_locked(lock);
}

void EventOutbox::page_gone() {
    std::lock_guard lock(mutex_);
    ready_ = false;
}

void EventOutbox::request_flush_locked(std::unique_lock<std::mutex>& lock) {
    if (!ready_ || pending_.empty() || flush_requested_) return;
    flush_requested_ = true;
    lock.unlock();
    schedule_flush_();
}

std::optional<std::string> EventOutbox::take_batch(std::size_t max_bytes) {
    std::deque<std::string> batch;
    // The array's brackets and commas: the entries counted one byte each.
    std::size_t bytes = 1;
    {
        std::unique_lock lock(mutex_);
        flush_requested_ = false;
        if (!ready_ || pending_.empty()) return std::nullopt;
        while (!pending_.empty() && (batch.empty() || bytes + pending_.front().size() + 1 <= max_bytes)) {
            bytes += pending_.front().size() + 1;
            batch.push_back(std::move(pending_.front()));
            pending_.pop_front();
        }
        unacknowledged_bytes_ += bytes;
        pending_bytes_ -= bytes - 1;
        request_flush_locked(lock);  // for what is left
    }
    std::string out;
    out.reserve(bytes);
    out += '[';
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i > 0) out += ',';
        out += batch[i];
    }
    out += ']';
    return out;
}

void PageBridge::menu_item_chosen(const std::string& id) {
    resources_.activate_menu_item(id);
    host_.emit(menu_activated_event, "{\"id\":" + json_quoted(id) + "}");
}

bool test_hooks_requested() {
    const char* value = std::getenv("VESK_APP_TEST_HOOKS");
    return value && std::string_view(value) == "1";
}

PageBridge::PageBridge(ShellHost& host, const AppContext& context, std::function<void()> schedule_flush,
                       BridgeOptions options, EventBacklog backlog)
    : host_(host), context_(context), options_(options), events_(std::move(schedule_flush), backlog) {}

void PageBridge::call(const PageCall& call, const Caller& caller, AnswerFn done) {
    static const auto logger = log::get("vesk::app::bridge");
    if (!caller.own_page) {
        // Only the app's own pages reach the core or the shell.
        logger->warn("refused {} from a page outside the app", call.cmd);
        return done(std::unexpected(refusal_text(call.cmd)));
    }
    if (call.cmd == bridge_ready_command) {
        events_.page_ready();
        return done(std::string("null"));
    }
    switch (admit(call.cmd, caller)) {
    case Admission::refused:
        logger->info("refused {}", call.cmd);
        return done(std::unexpected(refusal_text(call.cmd)));
    case Admission::admitted: {
        auto args = json::parse(call.args_json);
        if (!args) return done(std::unexpected("invalid arguments: " + args.error().text()));
        // What the user picks in a file dialog, or copied as files to the
        // clipboard, becomes a path the core may use on this machine.
        if ((call.cmd.starts_with("plugin:dialog|") || call.cmd == "plugin:clipboard|read_files") && core_) {
            done = [core = core_, done = std::move(done)](CommandAnswer answer) {
                if (answer) core->grant_user_paths(dialog_paths(*answer));
                done(std::move(answer));
            };
        }
        ShellParts parts{host_, context_, resources_, native_};
        return run_plugin_command(call.cmd, *args, parts, std::move(done));
    }
    case Admission::app_core:
        break;
    }
    if (options_.test_hooks && call.cmd == test_emit_command) {
        auto args = json::parse(call.args_json);
        if (!args) return done(std::unexpected("invalid arguments: " + args.error().text()));
        std::lock_guard lock(test_emitters_mutex_);
        return run_test_emit(host_, *args, test_emitters_, std::move(done));
    }
    if (options_.test_hooks && call.cmd == test_events_behind_command) {
        return done(fmt::format(R"({{"behind":{},"unacknowledged":{},"pending":{}}})", events_.backlogged(),
                                events_.unacknowledged_bytes(), events_.pending_bytes()));
    }
    if (!core_) return done(std::unexpected(std::string("the app core is not running")));
    // The core calls `done` only when it knows the name, so the answer for an
    // unknown one is ours; a copy keeps `done` for it.
    AnswerFn answer = done;
    if (!core_->invoke(call.cmd, call.args_json, std::move(answer))) {
        done(std::unexpected("command " + call.cmd + " not found"));
    }
}

}  // namespace vesk::app
