#pragma once
// libcurl, loaded from libcurl.so.4 on first use: the typed table of the functions the API
// client calls. Only src/client calls through it.
#include <curl/curl.h>

#include "support/error.h"

namespace zw::curl {

// Every function the program takes from libcurl, listed once.
#define ZW_CURL_FUNCTIONS(X) \
  X(curl_global_init)        \
  X(curl_easy_init)          \
  X(curl_easy_cleanup)       \
  X(curl_easy_reset)         \
  X(curl_easy_setopt)        \
  X(curl_easy_perform)       \
  X(curl_easy_getinfo)       \
  X(curl_easy_strerror)      \
  X(curl_slist_append)       \
  X(curl_slist_free_all)     \
  X(curl_share_init)         \
  X(curl_share_setopt)       \
  X(curl_share_cleanup)      \
  X(curl_url)                \
  X(curl_url_cleanup)        \
  X(curl_url_dup)            \
  X(curl_url_set)            \
  X(curl_url_get)            \
  X(curl_url_strerror)       \
  X(curl_free)

struct Table {
#define ZW_CURL_FIELD(name) decltype(&::name) name = nullptr;
  ZW_CURL_FUNCTIONS(ZW_CURL_FIELD)
#undef ZW_CURL_FIELD
};

// Loads libcurl, fills the table and runs its global initialisation on the first call; every
// call returns the same outcome. A missing library is an error naming the Debian package.
Result<const Table*> table();

// Whether the library has been loaded in this process (a run that sends nothing never loads it).
bool loaded();

}  // namespace zw::curl
