#pragma once
// The host side of the page bridge, shared by the window and the
// development host: reading a call from the page, admitting it, running it
// (the host's own commands, the granted shell commands, or the core's), the
// answer texts, and the in-order event outbox with its readiness handshake.
// Each host only carries texts between the page and this class.
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/core/app_core.hpp"
#include "app/core/shell_host.hpp"
#include "app/shell/app_context.hpp"
#include "app/shell/grants.hpp"
#include "app/shell/native_shell.hpp"
#include "app/shell/shell_resources.hpp"
#include "util/error.hpp"

namespace vesk::app {

// The page says it listens for events; held events go out from then on.
inline constexpr std::string_view bridge_ready_command = "bridge_ready";
// Test-only (VESK_APP_TEST_HOOKS=1): emits `event` `count` times from a
// thread of its own, as the core would, with the payloads 0, 1, 2, ...
inline constexpr std::string_view test_emit_command = "test_emit";
// Test-only: `{"behind":B,"unacknowledged":N,"pending":P}`, whether the page
// is behind on the events given out (the core holds back its reading), the
// bytes of the batches it has not acknowledged and those of the events held
// for the next batches.
inline constexpr std::string_view test_events_behind_command = "test_events_behind";

struct PageCall {
    std::string cmd;
    std::string args_json;  // an object text; "{}" when the page sent none
    std::string id_json;    // the development bridge's call id; "null" when absent
};

// Reads `{"cmd": "<name>", "args": {...}}` (and `"id"` when present).
Result<PageCall> parse_page_call(std::string_view text);

// `{"ok":<value>}` or `{"err":"<text>"}`.
std::string answer_text(const CommandAnswer& answer);

// How much of the events the page has not taken a host holds: past `high`
// bytes it is behind (the core stops reading the daemon); once back to
// `low` the core goes on. The gap is kept small: while the core waits, the
// daemon sees a follower that takes nothing, and a slow page on a loaded
// machine must not look like a dead one (a 3 MiB gap paused for up to 5 s).
struct EventBacklog {
    std::size_t high_bytes = 4 * 1024 * 1024;
    std::size_t low_bytes = 3 * 1024 * 1024;
};

// Events in emit order, held while no page listens. Thread-safe. A batch
// taken counts against the backlog until the host acknowledges it (the page
// has it, or it was dropped with the page).
class EventOutbox {
public:
    // `schedule_flush` asks the host's loop to call take_batch() soon; it is
    // called at most once until that happens.
    explicit EventOutbox(std::function<void()> schedule_flush, EventBacklog backlog = {});

    void push(std::string name, std::string payload_json);
    void page_ready();
    void page_gone();  // a reload or a closed bridge: hold events again

    // The events waiting, oldest first, as the JSON array text the page's
    // deliver function takes; nothing when the page does not listen or none
    // wait. Its size is what to acknowledge. With `max_bytes`, whole events
    // up to that size (at least one), and a flush is asked for the rest.
    std::optional<std::string> take_batch(std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

    // The page took (or will never take) `bytes` of the batches given out.
    void acknowledge(std::size_t bytes);
    bool backlogged();
    std::size_t unacknowledged_bytes();
    std::size_t pending_bytes();  // held, not yet taken in a batch
    // `ready` runs once the backlog is down to its low mark (at once when
    // it is not behind), on the thread that brings it there.
    void when_drained(std::function<void()> ready);

private:
    void request_flush_locked(std::unique_lock<std::mutex>& lock);

    std::function<void()> schedule_flush_;
    EventBacklog backlog_;
    std::mutex mutex_;
    std::deque<std::string> pending_;  // {"event":…,"payload":…} texts
    std::size_t pending_bytes_ = 0;
    std::size_t unacknowledged_bytes_ = 0;
    bool behind_ = false;  // past the high mark, until back to the low one
    std::vector<std::function<void()>> drained_;
    bool ready_ = false;
    bool flush_requested_ = false;
};

struct BridgeOptions {
    bool test_hooks = false;
};

// Whether the test hooks are asked for in this process's environment.
bool test_hooks_requested();

class PageBridge {
public:
    PageBridge(ShellHost& host, const AppContext& context, std::function<void()> schedule_flush,
               BridgeOptions options = {}, EventBacklog backlog = {});

    // The core the page's app commands go to; set once, before the page loads.
    void attach_core(AppCore* core) { core_ = core; }
    // The desktop window the shell's window, menu and tray commands use;
    // without one (the development host) they answer that there is none.
    void attach_native(NativeShell* native) { native_ = native; }

    // A native menu entry the user chose: a check item changes state, and
    // the page hears menu_activated_event with the entry's id.
    void menu_item_chosen(const std::string& id);

    ShellResources& resources() { return resources_; }

    // Runs one page call; `done` gets the answer exactly once, on any thread.
    void call(const PageCall& call, const Caller& caller, AnswerFn done);

    EventOutbox& events() { return events_; }

private:
    ShellHost& host_;
    const AppContext& context_;
    BridgeOptions options_;
    AppCore* core_ = nullptr;
    NativeShell* native_ = nullptr;
    ShellResources resources_;
    EventOutbox events_;
    // The test hook's emitting threads: last, so that they are joined
    // before the outbox they push into and the rest of the bridge go.
    std::mutex test_emitters_mutex_;
    std::vector<std::jthread> test_emitters_;
};

}  // namespace vesk::app
