#pragma once
// `page hero`: show, set or clear a page's hero, with the local hardware precheck and the push of
// a local screenshot or image into the page's repository.
#include <string>
#include <string_view>

#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/page/page_args.h"
#include "platform/env.h"
#include "support/error.h"

namespace zw::page {

Result<int> run_page_hero(const Hero& args, const ApiClient& client,
                          const env::Lookup& env = env::process_lookup());

// The repository path for a hero picture: a path that names a local file is committed first as
// "screenshots/hero.<ext>" and that path returned; any other path comes back unchanged.
Result<std::string> auto_push_hero_asset(const ApiClient& client, const PathSegment& page,
                                         const std::string& path);

// Absolute by the Windows rules: a drive letter, a colon and a separator; a UNC, verbatim or device path.
bool is_windows_absolute(std::string_view path);

}  // namespace zw::page
