/*
 * Sends one request for a `family` subcommand and reports the reply. run_family visits the command
 * with Runner, which builds the path and, except for a show, a JSON body; a status outside 2xx is
 * printed as an HTTP failure and gives 1. A show also has its reply rendered as listing lines for
 * people and checked for pending reviews before the reply itself goes to the printer. The listing
 * helpers read JSON through small accessors that give nothing for a missing or mistyped member, so
 * a sparse reply prints placeholders instead of failing.
 */
#include "commands/family/family_run.h"

#include <unistd.h>

#include <cstdio>
#include <optional>

#include <fmt/core.h>

#include "client/api_client.h"
#include "client/request_path.h"
#include "client/page_ref.h"
#include "hints/hints.h"
#include "hints/read.h"
#include "support/process_settings.h"
#include "support/utf8.h"

namespace zw::family {

namespace {

// A member of the named type; any other type counts as missing.
using hints::detail::member;

std::optional<std::string> text(const Json& object, std::string_view key) {
  return hints::detail::text(member(object, key));
}

// Null stands both for an absent member and for one that is not an array, so callers need a single
// test.
const Json* array(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v != nullptr && v->is_array() ? v : nullptr;
}

const Json* object(const Json& parent, std::string_view key) {
  const Json* v = member(parent, key);
  return v != nullptr && v->is_object() ? v : nullptr;
}

// Only a JSON true counts. The type is tested first, so get<bool>() is asked of nothing but a
// boolean.
bool is_true(const Json& parent, std::string_view key) {
  const Json* v = member(parent, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

// Each half falls back on its own: an entry with only the slug `intro` gives "?/intro".
std::string owner_slug(const Json& entry) {
  return text(entry, "owner").value_or("?") + "/" + text(entry, "slug").value_or("?");
}

// ", status {}" and " ({})" with the entry's status and impact texts, each only when present.
std::string status_and_impact(const Json& entry, std::string_view status_form) {
  std::string out;
  // The form differs by caller, so it is formatted at run time and must hold no more than one
  // placeholder. With status `stale` and impact `high`, ", status {}" gives ", status stale
  // (high)".
  if (auto s = text(entry, "status")) out += fmt::format(fmt::runtime(status_form), *s);
  if (auto i = text(entry, "impact")) out += fmt::format(" ({})", *i);
  return out;
}

void template_lines(const Json& tmpl, std::vector<std::string>& lines) {
  std::string id;
  // The space belongs to the id, so a template without one leaves no double gap before "revision".
  if (auto v = text(tmpl, "id"); v && !v->empty()) id = *v + " ";
  std::string digest;
  if (auto d = text(tmpl, "source_digest")) digest = fmt::format("  digest {}", utf8::take_chars(*d, 12));
  lines.push_back(fmt::format("template {}revision {}{}", id, text(tmpl, "revision").value_or("?"), digest));
  if (const Json* revisions = array(tmpl, "revisions")) {
    const std::size_t n = revisions->size();
    // Walks back from the end of the array: five revisions give indexes 4, 3 and 2, two give 1 and
    // 0. The k < n test also keeps the unsigned n - 1 - k from wrapping on a short list.
    for (std::size_t k = 0; k < 3 && k < n; ++k) {
      const Json& rev = (*revisions)[n - 1 - k];
      std::string note;
      if (auto t = text(rev, "note")) note = "  " + *t;
      lines.push_back(fmt::format("  rev {}{}{}", text(rev, "revision").value_or("?"),
                                  is_true(rev, "breaking") ? "  BREAKING" : "", note));
    }
  }
}

void parent_lines(const Json& reply, std::vector<std::string>& lines) {
  const Json* parents = array(reply, "parents");
  if (parents == nullptr) return;
  for (const Json& p : *parents) {
    const Json* built = object(p, "built_from");
    // The name is looked for in the parent's own `template`, then in `built_from`, then in `slug`,
    // and is "?" when none has it.
    std::optional<std::string> name = text(p, "template");
    if (!name && built != nullptr) name = text(*built, "template");
    if (!name) name = text(p, "slug");
    const std::string revision = built != nullptr ? text(*built, "revision").value_or("?") : "?";
    lines.push_back(
        fmt::format("built from {} revision {}{}", name.value_or("?"), revision, status_and_impact(p, ", status {}")));
  }
}

void child_lines(const Json& children, std::vector<std::string>& lines) {
  // One child with a `built_from` or `status` member switches the whole list to the long form, so
  // the rows of a listing share one layout.
  bool detailed = false;
  for (const Json& c : children)
    if (member(c, "built_from") != nullptr || member(c, "status") != nullptr) detailed = true;
  for (const Json& c : children) {
    const char* marker = is_true(c, "is_anchor") ? "*" : " ";
    const std::string title = text(c, "title").value_or("");
    if (!detailed) {
      lines.push_back(fmt::format(" {} {}  {}", marker, owner_slug(c), title));
      continue;
    }
    // "-" shows that the child has no revision text. A full row reads " * ann/intro  built from
    // rev 3, current (low)  Intro", where the star marks the anchor.
    std::string revision = "-";
    if (const Json* built = object(c, "built_from"))
      if (auto r = text(*built, "revision")) revision = *r;
    std::string impact;
    if (auto i = text(c, "impact")) impact = fmt::format(" ({})", *i);
    lines.push_back(fmt::format(" {} {}  built from rev {}, {}{}  {}", marker, owner_slug(c), revision,
                                text(c, "status").value_or("unrecorded"), impact, title));
  }
}

void review_lines(const Json& review, std::vector<std::string>& lines) {
  lines.emplace_back();
  lines.emplace_back("needs a review decision:");
  for (const Json& r : review) {
    std::string who;
    // The owner/slug form needs both members. A plain string entry is printed as it is; anything
    // else, even an object with just one of the two, shows as "?".
    if (text(r, "owner") && text(r, "slug"))
      who = owner_slug(r);
    else if (r.is_string())
      who = r.get<std::string>();
    else
      who = "?";
    lines.push_back(fmt::format("  {}{}", who, status_and_impact(r, "  {}")));
  }
}

// Visitor with one overload for each alternative of FamilyCommand; a new alternative without an
// overload does not compile. It only borrows the client, which must outlive the visit.
struct Runner {
  const ApiClient& client;

  Result<JsonReply> operator()(const Show& s) const { return client.request("GET", ZW_TRY(path(s.reference, "", "GET"))); }
  Result<JsonReply> operator()(const AddChild& a) const {
    return client.request("POST", ZW_TRY(path(a.reference, "/children", "POST")), child_body(a.child));
  }
  // The child to remove is named in the body, not in the path, so this DELETE carries one.
  Result<JsonReply> operator()(const RemoveChild& r) const {
    return client.request_by_method_name("DELETE", ZW_TRY(path(r.reference, "/children", "DELETE")), child_body(r.child));
  }
  Result<JsonReply> operator()(const Anchor& a) const {
    return client.request("PUT", ZW_TRY(path(a.reference, "/anchor", "PUT")), child_body(a.child));
  }

  // The path is "/api/pages/", the page's segments, "/family" and the tail, so adding a child ends
  // in "/family/children". The method is named here and again in the client call; keep the two
  // alike in each overload.
  static Result<RequestPath> path(std::string_view reference, PathPart tail, std::string_view method) {
    return request_path(method, {"/api/pages/", page_segments(reference), "/family", tail});
  }
  static Json child_body(const std::string& child) {
    Json body = Json::object();
    body["child"] = child;
    return body;
  }
};

}  // namespace

std::vector<std::string> family_listing_lines(const Json& reply) {
  std::vector<std::string> lines;
  std::string anchor;
  if (auto a = text(reply, "anchor"); a && !a->empty()) anchor = fmt::format("  (anchor: {})", *a);
  lines.push_back(fmt::format("family {}{}", owner_slug(reply), anchor));
  if (const Json* tmpl = object(reply, "template")) template_lines(*tmpl, lines);
  parent_lines(reply, lines);
  const Json* children = array(reply, "children");
  // A family without children ends here, so review lines only ever follow a child list.
  if (children == nullptr || children->empty()) {
    lines.emplace_back("no member pages");
    return lines;
  }
  lines.emplace_back();
  child_lines(*children, lines);
  if (const Json* review = array(reply, "review"); review != nullptr && !review->empty()) review_lines(*review, lines);
  return lines;
}

// Joins the lines into one string for a single write. A file or pipe gets the text unchanged.
void print_family_listing(const Json& reply, output::Sink& sink) {
  std::string text;
  for (const std::string& line : family_listing_lines(reply)) text += line + "\n";
  sink.write(sink.is_terminal() ? output::strip_terminal_controls(text) : text);
}

Hints family_review_hints(const Json& reply) {
  Hints hints;
  const Json* review = array(reply, "review");
  if (review == nullptr || review->empty()) return hints;
  const std::size_t n = review->size();
  // The plural part carries the verb too: 1 gives "1 member page is behind", 3 gives "3 member
  // pages are behind".
  hints.push_back(hints::make_warn_hint(
      "FAMILY_REVIEW_PENDING",
      fmt::format("{} member page{} behind or drifted from the template; each needs a decision (re-generate from the "
                  "current revision, or record that it stays as it is)",
                  n, n == 1 ? " is" : "s are")));
  return hints;
}

Result<int> run_family(const FamilyCommand& command, const ApiClient& client, output::Printer& printer,
                       output::Sink& listing, bool json_mode) {
  JsonReply reply = ZW_TRY(std::visit(Runner{client}, command));
  if (!is_2xx(reply.status)) {
    printer.http_error(reply.status, reply.body);
    return 1;
  }
  // Stays empty for the subcommands that change the family; only a show looks for pending reviews,
  // in JSON mode as well.
  Hints hints;
  if (std::holds_alternative<Show>(command)) {
    if (!json_mode) print_family_listing(reply.body, listing);
    hints = family_review_hints(reply.body);
  }
  // Has to come last: the body is moved away here, and both the listing and the hints read it.
  printer.ok(std::move(reply.body), std::move(hints));
  return 0;
}

Result<int> run_family_command(const Family& args, const commands::Context& context) {
  const ApiClient& client = context.client;
  output::Printer printer = output::process_printer();
  return run_family(args.command, client, printer, output::stderr_sink(), settings::json_mode());
}

}  // namespace zw::family
