#include "app/shell/app_context.hpp"

#include <pthread.h>

#include <charconv>
#include <cmath>
#include <cctype>
#include <cstring>

#include "util/version.hpp"

namespace vesk::app {
namespace {

constexpr std::size_t context_thread_stack_bytes = 8 * 1024 * 1024;

// A dark rounded square with a light "V": drawn once, kept for the process.
WindowIcon draw_icon() {
    WindowIcon icon{};
    constexpr int n = window_icon_side;
    constexpr double centre = (n - 1) / 2.0;
    constexpr int top = 7, bottom = 24, corner = 4;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            std::uint8_t* px = &icon[static_cast<std::size_t>((y * n + x) * 4)];
            int dx = x < corner ? corner - x : (x > n - 1 - corner ? x - (n - 1 - corner) : 0);
            int dy = y < corner ? corner - y : (y > n - 1 - corner ? y - (n - 1 - corner) : 0);
            bool inside = dx * dx + dy * dy <= corner * corner;
            double spread = (bottom - y) * 0.5;
            bool stroke = y >= top && y <= bottom &&
                          (std::abs(x - (centre - spread)) < 1.5 || std::abs(x - (centre + spread)) < 1.5);
            px[0] = stroke ? 235 : 24;
            px[1] = stroke ? 235 : 24;
            px[2] = stroke ? 240 : 28;
            px[3] = inside ? 255 : 0;
        }
    }
    return icon;
}

const WindowIcon& window_icon() {
    static const WindowIcon icon = draw_icon();
    return icon;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion v;
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (p == end || *p != '.') return fail("invalid version text: " + std::string(text));
            ++p;
        }
        if (p != end && *p == '0' && p + 1 != end && std::isdigit(static_cast<unsigned char>(p[1]))) {
            return fail("invalid version text: " + std::string(text));  // no leading zeros
        }
        auto [next, ec] = std::from_chars(p, end, *parts[i]);
        if (ec != std::errc()) return fail("invalid version text: " + std::string(text));
        p = next;
    }
    if (p != end) return fail("invalid version text: " + std::string(text));
    return v;
}

Result<AppContext> build_app_context(const AssetTable& assets) {
    AppContext context;
    context.identity.version_text = vesk::version;
    VESK_TRY(context.identity.version, parse_semantic_version(context.identity.version_text));
    context.icon = &window_icon();
    context.grants = &allowed_commands();
    context.assets = &assets;
    return context;
}

Result<AppContext> build_app_context_on_thread(const AssetTable& assets) {
    struct Job {
        const AssetTable* assets;
        Result<AppContext> result = fail("the application context was not built");
    } job{&assets};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, context_thread_stack_bytes);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            auto* j = static_cast<Job*>(arg);
            j->result = build_app_context(*j->assets);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return fail("unable to create thread with 8MiB stack: " + std::string(std::strerror(rc)));
    pthread_join(thread, nullptr);
    return std::move(job.result);
}

}  // namespace vesk::app
