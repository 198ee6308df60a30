#pragma once
// Page references (`<owner>/<slug>`, a bare slug, or a public id "pg_..."), their path form,
// and the small text rules that travel with them.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "client/url.h"
#include "support/error.h"
#include "support/json.h"
#include "support/text.h"

namespace zw {

class ApiClient;

struct PageRef {
  std::optional<std::string> owner;  // text before the first "/", present only when there is one
  std::string slug;                  // text after the first "/", or the whole reference
};

// A full reference holds a "/" and does not begin with "pg_".
bool is_full_page_ref(std::string_view ref);

PageRef split_page_ref(std::string_view ref);

// The text without any "/" at its start or its end: the one rule for the outer slashes of a
// typed or pasted reference, and of a folder path named beside one.
std::string_view trim_outer_slashes(std::string_view text);

// The reference as a path for a request of `method`: owner and slug percent-encoded apart, joined
// by one "/". Each is checked as a path segment (see `path_segment`): "." and ".." are refused, and
// so is an empty one in a DELETE or when the reference came from a reply.
Result<std::string> encode_page_ref(std::string_view ref, std::string_view method,
                                    SegmentSource source = SegmentSource::typed);

// The `<owner>/<slug>` form: a full reference loses its outer slashes; anything else is looked
// up on the wiki, and the input comes back unchanged when the lookup gives no answer.
std::string canonical_page_ref(const ApiClient& client, std::string_view ref);

struct PackageSpec {
  std::string name;
  std::string version;
};
// Splits at the last "@" that is not the first character; no version means "latest".
PackageSpec split_package_spec(std::string_view spec);

// The `source` value of page creation and edit: a string, or {tool, version?, url?}.
Json split_ref_at_version(std::string_view source, const std::optional<std::string>& url);

// The kind as printed: whatever normalizes to "component" shows as "hardware".
std::string display_page_kind(std::string_view kind);

struct ThreadRef {
  std::string page;    // "<owner>/<slug>"
  std::string number;  // ASCII digits
};
// Reads a pasted issue or pull-request address or path; nothing when it is not recognised.
std::optional<ThreadRef> parse_thread_url(std::string_view address, std::span<const std::string_view> kinds);

}  // namespace zw
