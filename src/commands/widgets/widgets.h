#pragma once
// `widgets`: the README widget catalog of the wiki, or one widget of it by name.
#include <string>
#include <string_view>
#include <vector>

#include "commands/widgets/widgets_args.h"
#include "client/api_client.h"
#include "output/output.h"
#include "support/error.h"
#include "support/json.h"
#include "commands/common/context.h"

namespace zw::commands {

// The catalog of a reply: `data.widgets` when present, else `widgets`; empty when not a list.
std::vector<const Json*> widget_list(const Json& reply);
// The entries whose `name` is text equal to `name`, byte for byte, in list order.
std::vector<const Json*> select_widgets_by_name(const std::vector<const Json*>& list, std::string_view name);
// The `name` texts of the entries that have one, in list order.
std::vector<std::string> widget_names(const std::vector<const Json*>& list);

// Prints through `printer`; returns the exit status the process should end with.
Result<int> run_widgets(const cli::Widgets& args, const ApiClient& client, output::Printer& printer, bool json_mode);

// The dispatcher's entry.
Result<int> run_widgets_command(const cli::Widgets& args, const commands::Context& context);

}  // namespace zw::commands
