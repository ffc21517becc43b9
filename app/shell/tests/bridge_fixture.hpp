#pragma once
// The bridge with a stub core, a host that records what it was asked, and a
// window that answers from facts the test sets: the shared fixture of the
// bridge's and the shell commands' tests.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>

#include "app/shell/page_bridge.hpp"

namespace vesk::app {

class FakeHost final : public ShellHost {
public:
    void emit(std::string name, std::string payload_json) override {
        if (bridge) bridge->events().push(std::move(name), std::move(payload_json));
    }
    Result<void> open_url(const std::string& url) override {
        opened.push_back(url);
        return {};
    }
    void notify(const std::string& title, const std::string& body) override { notified.push_back(title + "|" + body); }
    Result<void> write_clipboard(const std::string& text) override {
        clipboard = text;
        return {};
    }
    Result<std::string> read_clipboard() override { return clipboard; }
    Result<void> write_clipboard_files(const std::vector<std::string>& paths) override {
        clipboard_files = paths;
        return {};
    }
    Result<std::vector<std::string>> read_clipboard_files() override { return clipboard_files; }
    void pick_paths(FileDialogRequest request, std::function<void(std::vector<std::string>)> done) override {
        requests.push_back(request);
        done(picked);
    }

    PageBridge* bridge = nullptr;
    std::vector<std::string> opened, notified, picked, clipboard_files;
    std::vector<FileDialogRequest> requests;
    std::string clipboard;
};

class FakeNative final : public NativeShell {
public:
    std::optional<WindowFacts> window_facts() override { return facts; }
    MonitorList monitors() override { return monitor_list; }
    std::optional<PixelPoint> cursor_position() override { return cursor; }
    void toggle_maximize() override { ++maximize_toggles; }
    bool toggle_devtools() override { return devtools; }
    void show_message(MessageRequest request, std::function<void(MessageAnswer)> done) override {
        messages.push_back(request);
        done(message_answer);
    }
    Result<void> write_clipboard_files(const std::vector<std::string>& paths) override {
        clipboard_files = paths;
        return {};
    }
    std::vector<std::string> read_clipboard_files() override { return clipboard_files; }
    void popup_menu(std::vector<MenuEntry> entries, std::optional<PixelPoint> at) override {
        popups.push_back(std::move(entries));
        popup_at = at;
    }
    void set_window_menu(std::optional<std::vector<MenuEntry>> entries) override { window_menu = std::move(entries); }
    void show_tray(const TrayView& view) override { trays[view.id] = view; }
    void remove_tray(const std::string& id) override { trays.erase(id); }

    std::optional<WindowFacts> facts = WindowFacts{};
    MonitorList monitor_list;
    std::optional<PixelPoint> cursor;
    int maximize_toggles = 0;
    bool devtools = false;
    std::vector<MessageRequest> messages;
    std::vector<std::string> clipboard_files;
    MessageAnswer message_answer = "Ok";
    std::vector<std::vector<MenuEntry>> popups;
    std::optional<PixelPoint> popup_at;
    std::optional<std::vector<MenuEntry>> window_menu;
    std::map<std::string, TrayView> trays;
};

class Bridge : public ::testing::Test {
protected:
    void SetUp() override { start({}); }

    void start(BridgeOptions options) {
        auto built = build_app_context(empty_assets_);
        ASSERT_TRUE(built);
        context_ = *built;
        bridge_ = std::make_unique<PageBridge>(host_, context_, [this] { ++flushes_; }, options);
        host_.bridge = bridge_.get();
        auto core = start_app_core(host_, {});
        ASSERT_TRUE(core);
        core_ = std::move(*core);
        bridge_->attach_core(core_.get());
    }

    // The window's commands from here on answer from native_.
    void with_window() { bridge_->attach_native(&native_); }

    // Every event the page would get from now on, as the outbox's JSON.
    std::string page_events() {
        bridge_->events().page_ready();
        return bridge_->events().take_batch().value_or("[]");
    }

    // The answer text the page would get, waiting for it when the core answers later.
    std::string call(const std::string& message, Caller caller = {"main", true}) {
        auto parsed = parse_page_call(message);
        if (!parsed) return "parse: " + parsed.error().message();
        std::promise<std::string> answer;
        auto got = answer.get_future();
        std::atomic<int> answers = 0;
        bridge_->call(*parsed, caller, [&](CommandAnswer a) {
            if (++answers == 1) answer.set_value(answer_text(a));
        });
        std::string text = got.get();
        EXPECT_EQ(answers.load(), 1);
        return text;
    }

    AssetTable empty_assets_{{}, {}};
    AppContext context_;
    FakeHost host_;
    FakeNative native_;
    std::unique_ptr<PageBridge> bridge_;
    std::unique_ptr<AppCore> core_;
    std::atomic<int> flushes_ = 0;
};

}  // namespace vesk::app
