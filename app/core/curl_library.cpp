#include "app/core/curl_library.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

namespace vesk::app {
namespace {

template <typename F>
Status find(void* library, const char* name, F& function) {
    void* symbol = dlsym(library, name);
    if (!symbol) return fail(fmt::format("{} has no {}", curl_library_name, name));
    function = reinterpret_cast<F>(symbol);
    return {};
}

Result<CurlLibrary> open_curl() {
    // Never closed: the process keeps it once it needs it.
    void* library = dlopen(curl_library_name, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        return fail(fmt::format("could not load {}: {}", curl_library_name, why ? why : "unknown error"));
    }
    CurlLibrary curl{};
    VESK_TRY_STATUS(find(library, "curl_global_init", curl.global_init));
    VESK_TRY_STATUS(find(library, "curl_easy_init", curl.easy_init));
    VESK_TRY_STATUS(find(library, "curl_easy_setopt", curl.easy_setopt));
    VESK_TRY_STATUS(find(library, "curl_easy_perform", curl.easy_perform));
    VESK_TRY_STATUS(find(library, "curl_easy_getinfo", curl.easy_getinfo));
    VESK_TRY_STATUS(find(library, "curl_easy_cleanup", curl.easy_cleanup));
    VESK_TRY_STATUS(find(library, "curl_easy_strerror", curl.easy_strerror));
    VESK_TRY_STATUS(find(library, "curl_slist_append", curl.slist_append));
    VESK_TRY_STATUS(find(library, "curl_slist_free_all", curl.slist_free_all));
    VESK_TRY_STATUS(find(library, "curl_url", curl.url));
    VESK_TRY_STATUS(find(library, "curl_url_set", curl.url_set));
    VESK_TRY_STATUS(find(library, "curl_url_get", curl.url_get));
    VESK_TRY_STATUS(find(library, "curl_url_cleanup", curl.url_cleanup));
    VESK_TRY_STATUS(find(library, "curl_free", curl.free));
    if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("could not start an HTTP request");
    return curl;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
    static const Result<CurlLibrary> opened = open_curl();
    if (!opened) return std::unexpected(opened.error());
    return &*opened;
}

}  // namespace vesk::app
