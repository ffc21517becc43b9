// The Secret Service through libsecret's asynchronous calls, each run on a
// main context of its own until it answers or its deadline cancels it: the
// synchronous calls would wait as long as the bus lets them (a keyring that
// asks to be unlocked waits for the user).
#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

#include "util/log.hpp"

namespace vesk::platform {
namespace {

auto logger() { return log::get("vesk_platform::secret_store"); }

// One attribute: the key the caller keeps the secret under.
const SecretSchema* vesk_schema() {
    static const SecretSchema schema = {
        "com.vesk.app.Secret",
        SECRET_SCHEMA_NONE,
        {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// A call's answer, handed over by its callback. Owned by the call while it
// waits; left behind (never freed) when the call gave up and the callback
// may still come.
struct Pending {
    GAsyncResult* result = nullptr;
};

void on_answer(GObject*, GAsyncResult* result, gpointer data) {
    static_cast<Pending*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean on_deadline(gpointer cancellable) {
    g_cancellable_cancel(G_CANCELLABLE(cancellable));
    return G_SOURCE_REMOVE;
}

// Runs `start` (which begins one asynchronous call with the cancellable and
// on_answer) on a private main context and hands its result to `finish`.
// At the deadline the call is cancelled; one that ignores the cancellation
// is given up a grace period later.
template <class Finish>
auto run_call(std::chrono::milliseconds deadline, auto start, Finish finish) -> decltype(finish(nullptr)) {
    constexpr std::chrono::milliseconds grace{2'000};
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    GSource* timer = g_timeout_source_new(static_cast<guint>(deadline.count()));
    g_source_set_callback(timer, on_deadline, cancellable, nullptr);
    g_source_attach(timer, context);
    auto* pending = new Pending;
    start(cancellable, pending);
    const auto give_up = std::chrono::steady_clock::now() + deadline + grace;
    while (!pending->result && std::chrono::steady_clock::now() < give_up) {
        if (!g_cancellable_is_cancelled(cancellable)) {
            g_main_context_iteration(context, TRUE);  // the timer wakes it at the deadline
        } else if (!g_main_context_iteration(context, FALSE)) {
            g_usleep(10'000);
        }
    }
    g_source_destroy(timer);
    g_source_unref(timer);
    g_main_context_pop_thread_default(context);
    if (!pending->result) {
        logger()->warn("the Secret Service did not answer in time; going on without it");
        // The callback may still run on this context: both stay.
        return finish(nullptr);
    }
    auto answer = finish(pending->result);
    g_object_unref(pending->result);
    delete pending;
    g_object_unref(cancellable);
    g_main_context_unref(context);
    return answer;
}

void note_failure(const char* what, GError* error) {
    if (!error) return;
    logger()->info("{}: the Secret Service is not available ({})", what, error->message);
    g_error_free(error);
}

class LibsecretStore final : public SecretStore {
public:
    explicit LibsecretStore(std::chrono::milliseconds deadline) : deadline_(deadline) {}

    std::optional<std::string> lookup(std::string_view key) override {
        std::string k(key);
        return run_call(
            deadline_,
            [&](GCancellable* c, Pending* p) {
                secret_password_lookup(vesk_schema(), c, on_answer, p, "key", k.c_str(), nullptr);
            },
            [](GAsyncResult* r) -> std::optional<std::string> {
                if (!r) return std::nullopt;
                GError* error = nullptr;
                gchar* secret = secret_password_lookup_finish(r, &error);
                note_failure("looking up a secret", error);
                if (!secret) return std::nullopt;
                std::string out(secret);
                secret_password_free(secret);
                return out;
            });
    }

    bool store(std::string_view key, std::string_view label, std::string_view secret) override {
        std::string k(key), l(label), s(secret);
        return run_call(
            deadline_,
            [&](GCancellable* c, Pending* p) {
                secret_password_store(vesk_schema(), SECRET_COLLECTION_DEFAULT, l.c_str(), s.c_str(), c, on_answer, p,
                                      "key", k.c_str(), nullptr);
            },
            [](GAsyncResult* r) {
                if (!r) return false;
                GError* error = nullptr;
                bool kept = secret_password_store_finish(r, &error);
                note_failure("keeping a secret", error);
                return kept;
            });
    }

    void clear(std::string_view key) override {
        std::string k(key);
        run_call(
            deadline_,
            [&](GCancellable* c, Pending* p) {
                secret_password_clear(vesk_schema(), c, on_answer, p, "key", k.c_str(), nullptr);
            },
            [](GAsyncResult* r) {
                if (!r) return 0;
                GError* error = nullptr;
                secret_password_clear_finish(r, &error);
                note_failure("forgetting a secret", error);
                return 0;
            });
    }

private:
    std::chrono::milliseconds deadline_;
};

}  // namespace

std::unique_ptr<SecretStore> desktop_secret_store(std::chrono::milliseconds deadline) {
    return std::make_unique<LibsecretStore>(deadline);
}

}  // namespace vesk::platform
