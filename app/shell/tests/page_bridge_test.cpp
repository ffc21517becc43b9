// The host side of the page bridge without a window: reading calls, the
// answer texts, admission and the host's own commands, the core's answers,
// and the event outbox's order and readiness.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <thread>

#include "app/shell/tests/bridge_fixture.hpp"

namespace vesk::app {
namespace {

TEST(PageCalls, ReadingAndAnswerTexts) {
    auto full = parse_page_call(R"({"cmd":"send_input","args":{"sessionId":"x","input":"ls\n"},"id":7})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->cmd, "send_input");
    EXPECT_EQ(full->args_json, R"({"input":"ls\n","sessionId":"x"})");
    EXPECT_EQ(full->id_json, "7");
    for (const char* bare : {R"({"cmd":"list_sessions"})", R"({"cmd":"list_sessions","args":null})"}) {
        auto call = parse_page_call(bare);
        ASSERT_TRUE(call) << bare;
        EXPECT_EQ(call->args_json, "{}");
        EXPECT_EQ(call->id_json, "null");
    }
    struct Bad {
        const char* text;
        const char* error;
    };
    const Bad bad[] = {
        {R"({"args":{}})", "invalid bridge message: no `cmd` text"},
        {R"({"cmd":5})", "invalid bridge message: no `cmd` text"},
        {R"({"cmd":"x","args":[1]})", "invalid bridge message: `args` is not an object"},
        {R"({"cmd":"x")", "invalid bridge message: EOF while parsing an object at line 1 column 10"},
        {R"("cmd")", "invalid bridge message: no `cmd` text"},
    };
    for (const Bad& b : bad) {
        auto call = parse_page_call(b.text);
        ASSERT_FALSE(call) << b.text;
        EXPECT_EQ(call.error().message(), b.error);
    }
    EXPECT_EQ(answer_text(std::string(R"({"a":[1,2]})")), R"({"ok":{"a":[1,2]}})");
    EXPECT_EQ(answer_text(std::unexpected(std::string("bad \"x\"\n"))), R"({"err":"bad \"x\"\n"})");
}

TEST_F(Bridge, CommandsReachTheCoreTheShellOrAreRefused) {
    struct Case {
        const char* message;
        const char* answer;
    };
    const Case cases[] = {
        {R"({"cmd":"get_app_version"})", R"({"ok":"1.14.2"})"},
        {R"({"cmd":"stub_echo","args":{"b":1,"a":"x"}})", R"({"ok":{"a":"x","b":1}})"},
        {R"({"cmd":"stub_fail"})", R"({"err":"not connected to daemon"})"},
        {R"({"cmd":"no_such_command"})", R"({"err":"command no_such_command not found"})"},
        {R"({"cmd":"bridge_ready"})", R"({"ok":null})"},
        {R"({"cmd":"plugin:app|version"})", R"({"ok":"1.14.2"})"},
        {R"({"cmd":"plugin:app|name"})", R"({"ok":"Vesk"})"},
        {R"({"cmd":"plugin:app|identifier"})", R"({"ok":"com.vesk.app"})"},
        {R"({"cmd":"plugin:window|title"})", R"({"ok":"Vesk"})"},
        {R"({"cmd":"plugin:window|set_title","args":{"value":"x"}})",
         R"({"err":"Command plugin:window|set_title not allowed by ACL"})"},
        {R"({"cmd":"plugin:clipboard|read_image_binary"})",
         R"({"err":"Command plugin:clipboard|read_image_binary not allowed by ACL"})"},
        {R"({"cmd":"plugin:menu|new"})",
         R"({"err":"new needs a menu `kind`: Menu, MenuItem, Submenu, Predefined, Check or Icon"})"},
        {R"({"cmd":"plugin:opener|open_url","args":{"url":"file:///etc/passwd"}})",
         R"({"err":"Not allowed to open url file:///etc/passwd"})"},
        {R"({"cmd":"plugin:opener|open_url","args":{"url":"https://example.com/"}})", R"({"ok":null})"},
        {R"({"cmd":"test_emit","args":{"event":"vesk:x"}})", R"({"err":"command test_emit not found"})"},
        {R"({"cmd":"test_events_behind"})", R"({"err":"command test_events_behind not found"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.message), c.answer) << c.message;
    EXPECT_EQ(host_.opened, std::vector<std::string>{"https://example.com/"});
}

// The granted commands the shell answers without the window: each gives its
// answer, and none says it is not available.
TEST_F(Bridge, GrantedShellCommandsAnswer) {
    struct Case {
        const char* message;
        const char* answer;
    };
    const Case cases[] = {
        {R"({"cmd":"plugin:app|shell_version"})", R"({"ok":"1.14.2"})"},
        {R"({"cmd":"plugin:app|bundle_type"})", R"({"ok":null})"},
        {R"({"cmd":"plugin:app|register_listener","args":{"event":"x"}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:clipboard|has_files"})", R"({"ok":false})"},
        {R"({"cmd":"plugin:clipboard|read_files"})", R"({"ok":[]})"},
        {R"({"cmd":"plugin:path|normalize","args":{"path":"/a/./b/../c/"}})", R"({"ok":"/a/c"})"},
        {R"({"cmd":"plugin:path|normalize","args":{"path":""}})", R"({"ok":"."})"},
        {R"({"cmd":"plugin:path|join","args":{"paths":["/a","b/","../c","d.txt"]}})", R"({"ok":"/a/c/d.txt"})"},
        {R"({"cmd":"plugin:path|join","args":{"paths":["/a",5]}})", R"({"err":"join needs a `paths` list of texts"})"},
        {R"({"cmd":"plugin:path|dirname","args":{"path":"/a/b/c.txt"}})", R"({"ok":"/a/b"})"},
        {R"({"cmd":"plugin:path|dirname","args":{"path":"/"}})", R"({"err":"path has no parent"})"},
        {R"({"cmd":"plugin:path|extname","args":{"path":"/a/b.tar.gz"}})", R"({"ok":"gz"})"},
        {R"({"cmd":"plugin:path|extname","args":{"path":"/a/b"}})", R"({"err":"path has no extension"})"},
        {R"({"cmd":"plugin:path|basename","args":{"path":"/a/b.md","ext":".md"}})", R"({"ok":"b"})"},
        {R"({"cmd":"plugin:path|basename","args":{"path":"/a/b.md"}})", R"({"ok":"b.md"})"},
        {R"({"cmd":"plugin:path|basename","args":{}})", R"({"err":"basename needs a `path` text"})"},
        {R"({"cmd":"plugin:path|is_absolute","args":{"path":"a/b"}})", R"({"ok":false})"},
        {R"({"cmd":"plugin:path|is_absolute","args":{"path":"/a"}})", R"({"ok":true})"},
        {R"({"cmd":"plugin:path|resolve_directory","args":{"directory":12,"path":"x/y"}})",
         nullptr},  // checked below: the temporary folder
        {R"({"cmd":"plugin:path|resolve_directory","args":{"directory":12,"path":"../y"}})",
         R"({"err":"path must stay inside the folder"})"},
        {R"({"cmd":"plugin:path|resolve_directory","args":{"directory":99}})", R"({"err":"unknown path"})"},
        {R"({"cmd":"plugin:notification|check_permissions"})", R"({"ok":{"display":"granted"}})"},
        {R"({"cmd":"plugin:notification|get_active"})", R"({"ok":[]})"},
        {R"({"cmd":"plugin:notification|get_pending"})", R"({"ok":[]})"},
        {R"({"cmd":"plugin:notification|list_channels"})", R"({"ok":[]})"},
        {R"({"cmd":"plugin:notification|cancel","args":{"notifications":[1]}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:notification|show","args":{"options":{"title":"A","body":"b"}}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:notification|batch","args":{"notifications":[{"title":"B"},{"title":"C","body":"c"}]}})",
         R"({"ok":null})"},
        {R"({"cmd":"plugin:resources|close","args":{"rid":3}})", R"({"err":"resource id 3 is invalid"})"},
        {R"({"cmd":"plugin:webview|get_all_webviews"})", R"({"ok":[{"label":"main","windowLabel":"main"}]})"},
        {R"({"cmd":"plugin:window|get_all_windows"})", R"({"ok":["main"]})"},
        {R"({"cmd":"plugin:window|is_resizable"})", R"({"ok":true})"},
        {R"({"cmd":"plugin:window|is_always_on_top"})", R"({"ok":false})"},
    };
    for (const Case& c : cases) {
        auto got = call(c.message);
        if (c.answer) {
            EXPECT_EQ(got, c.answer) << c.message;
        } else {
            auto temp = std::filesystem::temp_directory_path().lexically_normal().string();
            while (temp.size() > 1 && temp.back() == '/') temp.pop_back();
            EXPECT_EQ(got, R"({"ok":")" + temp + R"(/x/y"})") << c.message;
        }
    }
    EXPECT_EQ(host_.notified, (std::vector<std::string>{"A|b", "B|", "C|c"}));
}

TEST_F(Bridge, APageOutsideTheAppReachesNothing) {
    const Caller remote{"main", false};
    EXPECT_EQ(call(R"({"cmd":"get_app_version"})", remote), R"({"err":"Command get_app_version not allowed by ACL"})");
    EXPECT_EQ(call(R"({"cmd":"bridge_ready"})", remote), R"({"err":"Command bridge_ready not allowed by ACL"})");
    EXPECT_EQ(call(R"({"cmd":"plugin:app|version"})", remote),
              R"({"err":"Command plugin:app|version not allowed by ACL"})");
}

TEST_F(Bridge, ClipboardNotificationsAndDialogsGoThroughTheHost) {
    EXPECT_EQ(call(R"({"cmd":"plugin:clipboard|has_text"})"), R"({"ok":false})");
    EXPECT_EQ(call(R"({"cmd":"plugin:clipboard|write_text","args":{"text":"héllo \"x\""}})"), R"({"ok":null})");
    EXPECT_EQ(call(R"({"cmd":"plugin:clipboard|read_text"})"), R"({"ok":"héllo \"x\""})");
    EXPECT_EQ(call(R"({"cmd":"plugin:clipboard|has_text"})"), R"({"ok":true})");
    EXPECT_EQ(call(R"({"cmd":"plugin:clipboard|write_text","args":{}})"), R"({"err":"write_text needs a `text` text"})");

    EXPECT_EQ(call(R"({"cmd":"plugin:notification|notify","args":{"options":{"title":"Done","body":"task 3"}}})"),
              R"({"ok":null})");
    EXPECT_EQ(host_.notified, std::vector<std::string>{"Done|task 3"});

    EXPECT_EQ(call(R"({"cmd":"plugin:dialog|open","args":{"options":{"directory":true,"title":"Pick"}}})"),
              R"({"ok":null})");  // cancelled
    host_.picked = {"/a/b", "/a/c"};
    EXPECT_EQ(call(R"({"cmd":"plugin:dialog|open","args":{"options":{"multiple":true}}})"), R"({"ok":["/a/b","/a/c"]})");
    EXPECT_EQ(call(R"({"cmd":"plugin:dialog|save","args":{"options":{"defaultPath":"/tmp/x.txt","multiple":true}}})"),
              R"({"ok":"/a/b"})");
    ASSERT_EQ(host_.requests.size(), 3u);
    EXPECT_EQ(host_.requests[0].kind, FileDialogRequest::Kind::open_folder);
    EXPECT_EQ(host_.requests[0].title, "Pick");
    EXPECT_TRUE(host_.requests[1].multiple);
    EXPECT_EQ(host_.requests[2].kind, FileDialogRequest::Kind::save_file);
    EXPECT_EQ(host_.requests[2].default_path, "/tmp/x.txt");
    EXPECT_FALSE(host_.requests[2].multiple);
}

// Files copied to the clipboard are the user's choice, as a dialog's are:
// the core may then read them (an upload from the clipboard).
TEST_F(Bridge, FilesOnTheClipboardAreReadAsPathsTheCoreMayUse) {
    EXPECT_EQ(call(R"({"cmd":"plugin:clipboard|has_files"})"), R"({"ok":false})");
    EXPECT_EQ(call(R"({"cmd":"plugin:clipboard|write_files","args":{"paths":["/tmp/a b.txt","/tmp/c"]}})"),
              R"({"ok":null})");
    EXPECT_EQ(call(R"({"cmd":"stub_granted"})"), R"({"ok":[]})");  // writing grants nothing
    EXPECT_EQ(call(R"({"cmd":"plugin:clipboard|has_files"})"), R"({"ok":true})");
    EXPECT_EQ(call(R"({"cmd":"plugin:clipboard|read_files"})"), R"({"ok":["/tmp/a b.txt","/tmp/c"]})");
    EXPECT_EQ(call(R"({"cmd":"stub_granted"})"), R"({"ok":["/tmp/a b.txt","/tmp/c"]})");
    EXPECT_EQ(call(R"({"cmd":"plugin:clipboard|write_files","args":{"paths":"/tmp/x"}})"),
              R"({"err":"write_files needs a `paths` list of texts"})");
}

TEST_F(Bridge, ConcurrentCallsAnswerEachCallerOnce) {
    std::promise<std::string> slow, fast;
    bridge_->call(*parse_page_call(R"({"cmd":"stub_slow"})"), {"main", true},
                  [&](CommandAnswer a) { slow.set_value(answer_text(a)); });
    bridge_->call(*parse_page_call(R"({"cmd":"stub_echo","args":{"n":2}})"), {"main", true},
                  [&](CommandAnswer a) { fast.set_value(answer_text(a)); });
    EXPECT_EQ(fast.get_future().get(), R"({"ok":{"n":2}})");
    EXPECT_EQ(slow.get_future().get(), R"({"ok":"slow"})");
}

TEST_F(Bridge, TheTestHookEmitsFromAnotherThreadOnlyWhenAskedFor) {
    start(BridgeOptions{true});
    EXPECT_EQ(call(R"({"cmd":"bridge_ready"})"), R"({"ok":null})");
    EXPECT_EQ(call(R"({"cmd":"test_emit","args":{"event":"vesk:test-ping","count":3}})"), R"({"ok":null})");
    const std::string all = R"({"event":"vesk:test-ping","payload":0},{"event":"vesk:test-ping","payload":1},)"
                            R"({"event":"vesk:test-ping","payload":2})";
    std::string got;
    std::size_t taken = 0;
    while (got.size() < all.size()) {  // the emitting thread runs on its own
        if (auto batch = bridge_->events().take_batch()) {
            if (!got.empty()) got += ',';
            got += batch->substr(1, batch->size() - 2);
            taken += batch->size();
        }
        std::this_thread::yield();
    }
    EXPECT_EQ(got, all);
    EXPECT_EQ(call(R"({"cmd":"test_events_behind"})"), R"({"ok":{"behind":false,"unacknowledged":)" +
                                                           std::to_string(taken) + R"(,"pending":0}})");
}

TEST(EventOutbox, HeldUntilThePageListensThenDeliveredInOrder) {
    std::atomic<int> flushes = 0;
    EventOutbox outbox([&] { ++flushes; });
    outbox.push("vesk:a", R"({"n":1})");
    outbox.push("vesk:b", "");
    EXPECT_EQ(flushes, 0);
    EXPECT_EQ(outbox.take_batch(), std::nullopt);  // nobody listens yet

    outbox.page_ready();
    EXPECT_EQ(flushes, 1);
    outbox.push("vesk:c", "[1]");
    EXPECT_EQ(flushes, 1);  // one flush already asked for covers it
    EXPECT_EQ(outbox.take_batch(),
              R"([{"event":"vesk:a","payload":{"n":1}},{"event":"vesk:b","payload":null},{"event":"vesk:c","payload":[1]}])");
    EXPECT_EQ(outbox.take_batch(), std::nullopt);

    outbox.push("vesk:d", "1");
    EXPECT_EQ(flushes, 2);
    outbox.page_gone();  // a reload: the new document has not said it listens
    EXPECT_EQ(outbox.take_batch(), std::nullopt);
    outbox.push("vesk:e", "2");
    outbox.page_ready();
    EXPECT_EQ(outbox.take_batch(), R"([{"event":"vesk:d","payload":1},{"event":"vesk:e","payload":2}])");
}

// A bounded batch: whole events up to the size, at least one however large,
// oldest first; a flush is asked for the rest, and the sizes acknowledged
// add up to what was held.
TEST(EventOutbox, BoundedBatchesTakeWholeEventsInOrder) {
    std::atomic<int> flushes = 0;
    EventOutbox outbox([&] { ++flushes; }, EventBacklog{.high_bytes = 150, .low_bytes = 0});
    outbox.page_ready();
    const std::string big(60, 'x');
    outbox.push("vesk:a", "1");  // 30 bytes each, but for c
    outbox.push("vesk:b", "2");
    outbox.push("vesk:c", '"' + big + '"');
    outbox.push("vesk:d", "4");
    EXPECT_TRUE(outbox.backlogged());
    EXPECT_EQ(flushes, 1);
    auto one = outbox.take_batch(64);
    EXPECT_EQ(one, R"([{"event":"vesk:a","payload":1},{"event":"vesk:b","payload":2}])");
    EXPECT_EQ(flushes, 2);
    auto two = outbox.take_batch(64);  // larger than the bound: alone
    EXPECT_EQ(two, R"([{"event":"vesk:c","payload":")" + big + R"("}])");
    EXPECT_EQ(flushes, 3);
    auto three = outbox.take_batch(64);
    EXPECT_EQ(three, R"([{"event":"vesk:d","payload":4}])");
    EXPECT_EQ(flushes, 3);  // nothing left to flush
    EXPECT_EQ(outbox.take_batch(64), std::nullopt);
    ASSERT_TRUE(one && two && three);
    outbox.acknowledge(one->size() + two->size() + three->size() - 1);
    EXPECT_TRUE(outbox.backlogged());  // one byte still unacknowledged
    outbox.acknowledge(1);
    EXPECT_FALSE(outbox.backlogged());
}

// What waits (held or taken and not yet acknowledged) counts; past the high
// mark the host is behind until acknowledgements bring it to the low mark.
TEST(EventOutbox, BehindPastTheHighMarkUntilAcknowledgedDownToTheLowMark) {
    EventOutbox outbox([] {}, EventBacklog{.high_bytes = 100, .low_bytes = 40});
    const std::string payload(30, 'x');  // {"event":"vesk:o","payload":"x…"} is 61 bytes, 62 counted
    int drained = 0;
    outbox.when_drained([&] { ++drained; });
    EXPECT_EQ(drained, 1);  // not behind: at once

    outbox.push("vesk:o", '"' + payload + '"');
    EXPECT_FALSE(outbox.backlogged());
    outbox.push("vesk:o", '"' + payload + '"');  // held while nobody listens: 124 bytes
    EXPECT_TRUE(outbox.backlogged());
    outbox.when_drained([&] { ++drained; });
    outbox.when_drained([&] { ++drained; });
    EXPECT_EQ(drained, 1);

    outbox.page_ready();
    auto batch = outbox.take_batch();  // taken is not yet delivered
    ASSERT_TRUE(batch);
    EXPECT_TRUE(outbox.backlogged());
    outbox.acknowledge(batch->size() - 90);  // 90 left: above the low mark
    EXPECT_TRUE(outbox.backlogged());
    EXPECT_EQ(drained, 1);
    outbox.acknowledge(60);  // 30 left
    EXPECT_FALSE(outbox.backlogged());
    EXPECT_EQ(drained, 3);
    outbox.acknowledge(1000);  // more than given out (a dropped page's rest) counts as none
    EXPECT_FALSE(outbox.backlogged());
    outbox.push("vesk:o", '"' + payload + '"');
    EXPECT_FALSE(outbox.backlogged());  // 62 bytes: not past the high mark again
}

TEST(EventOutbox, EachThreadsEventsKeepTheirOrder) {
    EventOutbox outbox([] {});
    outbox.page_ready();
    constexpr int threads = 4, per_thread = 500;
    std::vector<std::thread> emitters;
    for (int t = 0; t < threads; ++t) {
        emitters.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) outbox.push("vesk:t" + std::to_string(t), std::to_string(i));
        });
    }
    std::string all;
    std::atomic<bool> done = false;
    std::thread reader([&] {
        while (!done) {
            if (auto b = outbox.take_batch()) all += *b;
        }
    });
    for (auto& e : emitters) e.join();
    done = true;
    reader.join();
    if (auto b = outbox.take_batch()) all += *b;
    for (int t = 0; t < threads; ++t) {
        std::string name = "\"vesk:t" + std::to_string(t) + "\",\"payload\":";
        int expected = 0;
        for (std::size_t at = all.find(name); at != std::string::npos; at = all.find(name, at + 1)) {
            EXPECT_EQ(std::stoi(all.substr(at + name.size())), expected++);
        }
        EXPECT_EQ(expected, per_thread);
    }
}

}  // namespace
}  // namespace vesk::app
