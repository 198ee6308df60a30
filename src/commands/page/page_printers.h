#pragma once
// Advice and text made from parts of a page reply: the type change of `page edit --type`,
// the other names of a merged page, the pane tree of a shared workspace and the hints a
// share reply carries. They read leniently and never fail.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/hint.h"
#include "support/json.h"

namespace zw::page {

// PAGE_TYPE_UNCHANGED, PAGE_TYPE_CHANGED or PAGE_TYPE_DRY_RUN for the type-change reply.
Hint print_page_type_change(const Json& reply, std::string_view reference, std::string_view requested_type,
                            bool dry_run);

// MERGED_FROM with the names of the pages merged into this one; nothing without any.
std::optional<Hint> print_merged_from_note(const Json& page_reply);

// Appends the indented rendering of a pane node ("split" or "leaf") and its children.
void print_workspace_tree(const Json& node, std::size_t depth, std::string& out);

// The reply's own hints, then its `hint` text as SERVER_HINT.
Hints page_reply_hints(const Json& reply);

}  // namespace zw::page
