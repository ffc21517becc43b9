#pragma once
// The desktop window: runs vesk-app's GTK application (single instance,
// one window with the web view on the app's own origin) until it ends.
// GTK-free header; GTK and WebKit stay in the window's source files.
#include "app/core/app_core.hpp"

namespace vesk::app {

// The page's origin: a custom scheme registered as secure, so the page's
// local storage and IndexedDB live there. It must never change.
inline constexpr const char* page_scheme = "vesk-app";
inline constexpr const char* page_origin = "vesk-app://app";
inline constexpr const char* page_root_url = "vesk-app://app/";

// Starts the core, builds the application context and runs the window's
// event loop on this thread; returns the process's exit code.
// `off_emulated_gl`: what keep_window_process_off_emulated_gl did (logged).
int run_window_app(int argc, char** argv, AppOptions core_options, bool off_emulated_gl);

// True when GL in this process would be emulated on the CPU (no GPU render
// node it may open, or software GL asked for).
bool window_gl_is_emulated();

// Without a GPU, on X11, keeps GTK and WebKit in this process from loading
// the software GL driver; true when it did. Sets and restores the
// environment: call it first in main, before any thread starts.
bool keep_window_process_off_emulated_gl();

}  // namespace vesk::app
