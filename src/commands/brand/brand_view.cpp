/*
 * Turns an owner's brand reply into lines of text for a person to read and supplies the time stamp
 * for a confirmation. print_brand_guide goes through the reply from top to bottom, and its
 * sections test the shape of what they read, so a partial reply gives a shorter view instead of an
 * error. It returns the lines rather than printing them, which lets show pass them to the output
 * layer and confirm put them in its prompt.
 */
#include "commands/brand/brand_view.h"

#include <chrono>

#include <fmt/core.h>

#include "core/package/time_stamp.h"
#include "support/json_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::brand {
namespace {

// Borrows the string inside the value, so the result is valid only as long as the reply it came
// from.
const std::string* text_of(const Json* value) {
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::string brand_text_at(const Json& reply, std::string_view key) {
  const Json* brand = reply.is_object() ? json::find(reply, "brand") : nullptr;
  if (brand == nullptr || !brand->is_object()) return {};
  return json::string_or(*brand, key, "");
}

// Labels fill ten columns, as in "name" plus six spaces or "gradient" plus two, so that the values
// line up; a new label should keep to that.
std::vector<std::string> print_brand_guide(const Json& reply) {
  std::vector<std::string> lines;
  const std::string* page = json::string_ref(&reply, "page");
  lines.push_back(fmt::format("{} brand guide: {}{}", json::string_or(reply, "owner", "?"),
                              json::string_or(reply, "status", "?"),
                              page != nullptr ? fmt::format("  ({})", *page) : std::string()));

  const std::string* editable = reply.is_object() ? text_of(json::at_pointer(reply, "/editable_by/text")) : nullptr;
  if (editable != nullptr && !editable->empty()) {
    const Json* can_edit = reply.is_object() ? json::find(reply, "can_edit") : nullptr;
    // A missing or mistyped can_edit reads as "You cannot.", the same rule run_confirm applies
    // before it lets someone approve.
    const bool yes = can_edit != nullptr && can_edit->is_boolean() && can_edit->get<bool>();
    lines.push_back(*editable + (yes ? "  You can." : "  You cannot."));
  }

  const Json* brand = reply.is_object() ? json::find(reply, "brand") : nullptr;
  if (brand != nullptr && brand->is_object()) {
    if (const std::string* name = json::string_ref(brand, "name")) {
      // The blank line that sets the guide's details apart is added together with the name, so a
      // guide without a name follows the header directly.
      lines.emplace_back();
      lines.push_back("name      " + *name);
    }
    if (const Json* colors = json::find(*brand, "colors"); colors != nullptr && colors->is_object()) {
      std::vector<std::string> pieces;
      // Colors keep this fixed order whatever the document's order, and absent ones are skipped:
      // with only primary and text set, the line holds two pairs. With none set there is no line.
      for (std::string_view key : {"primary", "accent", "background", "text"})
        if (const std::string* v = json::string_ref(colors, key)) pieces.push_back(fmt::format("{} {}", key, *v));
      if (!pieces.empty()) lines.push_back("colors    " + join(pieces, "   "));
      if (const Json* gradient = json::find(*colors, "gradient"); gradient != nullptr && gradient->is_array()) {
        std::vector<std::string> stops;
        // Stops that are not text are dropped, so two valid stops around a number still print as
        // one arrow between them.
        for (const Json& e : *gradient)
          if (e.is_string()) stops.push_back(e.get<std::string>());
        if (!stops.empty()) lines.push_back("gradient  " + join(stops, " -> "));
      }
    }
    // The role is padded to 9 and one space follows, which gives the ten columns of the other
    // labels.
    for (std::string_view role : {"display", "body", "mono"}) {
      const std::string* family = text_of(json::at_pointer(*brand, fmt::format("/typography/{}/family", role)));
      if (family != nullptr && !family->empty()) lines.push_back(utf8::pad_right(role, 9) + " " + *family);
    }
  }

  // Assets sit beside brand in the reply, not inside it, so fonts and logos are listed even when
  // the brand object is missing.
  const Json* assets = reply.is_object() ? json::find(reply, "assets") : nullptr;
  if (const Json* fonts = reply.is_object() ? json::at_pointer(reply, "/assets/fonts") : nullptr;
      fonts != nullptr && fonts->is_array()) {
    for (const Json& f : *fonts)
      lines.push_back(fmt::format("font      {} {} {}", utf8::pad_right(json::string_or(f, "role", "?"), 10),
                                  utf8::pad_right(json::string_or(f, "family", "?"), 22),
                                  json::string_or(f, "url", "(system)")));
  }
  if (assets != nullptr && assets->is_object()) {
    for (std::string_view key : {"mark", "wordmark_light", "wordmark_dark", "favicon"})
      if (const std::string* v = json::string_ref(assets, key)) lines.push_back(utf8::pad_right(key, 9) + " " + *v);
  }

  // These are findings the reply itself carries; an empty list adds neither the heading nor its
  // blank line.
  if (const Json* errors = reply.is_object() ? json::find(reply, "errors") : nullptr;
      errors != nullptr && errors->is_array() && !errors->empty()) {
    lines.emplace_back();
    lines.push_back("brand.json does not validate:");
    for (const Json& e : *errors)
      lines.push_back(fmt::format("  {}: {}", json::string_or(e, "field", "?"), json::string_or(e, "message", "")));
  }

  const std::string* status = json::string_ref(&reply, "status");
  const std::string by = brand_text_at(reply, "confirmed_by");
  // Both conditions are needed: a leftover confirmed_by on a starter guide must not show as an
  // approval, and a confirmed status without a name has nobody to show.
  if (status != nullptr && *status == "confirmed" && !by.empty()) {
    const std::string at = brand_text_at(reply, "confirmed_at");
    lines.emplace_back();
    // Ten characters of YYYY-MM-DDTHH:MM:SSZ are just the YYYY-MM-DD part.
    lines.push_back(fmt::format("confirmed by {}{}", by,
                                at.empty() ? std::string() : fmt::format(" on {}", utf8::take_chars(at, 10))));
  }
  return lines;
}

std::string format_utc_timestamp() { return pkg_detail::format_utc_seconds(std::chrono::system_clock::now()); }

}  // namespace zw::brand
