#pragma once
// libcurl, opened at the first account request instead of with the program.
// Linked, it and the libraries it brings (OpenSSL, LDAP, SASL, SSH, RTMP,
// Kerberos) took 12-15 ms of every window start before main(), on the
// way to the page's first paint, for a request most starts never make.
// The header gives the types and constants; the functions come from here.
#include <curl/curl.h>

#include "util/error.hpp"

namespace vesk::app {

// libcurl's file name: its soname since version 7.16.
inline constexpr const char* curl_library_name = "libcurl.so.4";

struct CurlLibrary {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_url) url;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_free) free;
};

// Opened and initialised once, for the rest of the process; a failure to
// open it, find a function or initialise it is kept and given to every caller.
Result<const CurlLibrary*> curl_library();

}  // namespace vesk::app
