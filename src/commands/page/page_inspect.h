#pragma once
// The page subcommands that read what the wiki measured or recorded about a page: its model
// bounds, layouts, package body, health, verification log, rendered files and BOM.
#include <string>
#include <string_view>

#include "client/api_client.h"
#include "commands/page/page_args.h"
#include "support/error.h"

namespace zw::page {

Result<int> run_page_bounds(const Bounds& args, const ApiClient& client);
Result<int> run_page_layouts(const Layouts& args, const ApiClient& client);
Result<int> run_page_body(const Body& args, const ApiClient& client);
Result<int> run_page_health(const Health& args, const ApiClient& client);
// Signs a record, or retires one with --retire.
Result<int> run_page_verify(const Verify& args, const ApiClient& client);
Result<int> run_page_verification(const Verification& args, const ApiClient& client);
Result<int> run_page_render(const Render& args, const ApiClient& client);
Result<int> run_page_bom(const Bom& args, const ApiClient& client);


// Whether the ASCII-lower-cased path ends in ".md" or ".markdown".
bool is_markdown_path(std::string_view path);

}  // namespace zw::page
