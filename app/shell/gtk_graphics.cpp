// Keeps the window's own process off emulated GL. Without a GPU, GL is Mesa's
// llvmpipe: GTK's GLX probe when it opens the display and WebKit's EGL
// display in this process load the software driver and LLVM (about 55 MB
// resident), and this process draws nothing with GL that the CPU could not
// draw as well. The page's web process is left alone: it inherits the
// environment as it was and chooses its renderer itself.
#include <EGL/egl.h>
#include <gtk/gtk.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/shell/window.hpp"

namespace vesk::app {
namespace {

constexpr const char* render_node_dir = "/dev/dri";
constexpr std::string_view render_node_prefix = "renderD";

// A GPU this process could draw with: a render node it may open.
bool has_usable_render_node() {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(render_node_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(render_node_prefix) &&
            access(it->path().c_str(), R_OK | W_OK) == 0)
            return true;
    }
    return false;
}

// Read the way Mesa reads it.
bool software_gl_requested() {
    const char* v = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    if (!v) return false;
    return std::strcmp(v, "1") == 0 || strcasecmp(v, "true") == 0 || strcasecmp(v, "y") == 0 ||
           strcasecmp(v, "yes") == 0;
}

// Sets a variable for the length of a scope and puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A vendor list naming one file that does not exist: libEGL loads no driver.
constexpr const char* no_egl_vendor_file = "/nonexistent/vesk-app/no-egl-vendor.json";

// GTK opens a Wayland display when there is one, unless told to use X11.
// Only the X11 path is known to draw without an EGL display here.
bool display_is_x11() {
    const char* backend = std::getenv("GDK_BACKEND");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (backend && std::string_view(backend).starts_with("x11")) || !wayland || !*wayland;
}

}  // namespace

bool window_gl_is_emulated() { return software_gl_requested() || !has_usable_render_node(); }

bool keep_window_process_off_emulated_gl() {
    if (!window_gl_is_emulated() || !display_is_x11()) return false;
    // Each library reads its setting once, on first use: GDK its GL flags when
    // GTK's arguments are parsed (GTK's later start keeps them), libEGL its
    // vendor list on its first call (none here, so WebKit's display in this
    // process fails and it draws what the web process sends without GL). Both
    // are read now, and the environment is put back for the web process and
    // every program started from here.
    ScopedEnv gdk_gl("GDK_GL", "disable");
    ScopedEnv egl_vendors("__EGL_VENDOR_LIBRARY_FILENAMES", no_egl_vendor_file);
    gtk_parse_args(nullptr, nullptr);
    eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    return true;
}

}  // namespace vesk::app
