#pragma once
// The wiki's BOM reply read straight from its text into what the table, the CSV and the hints
// use, without building the reply's value: for a BOM of thousands of lines the value took longer
// to build than the reply to fetch.
#include <optional>
#include <string_view>

#include "commands/common/bom_text.h"
#include "support/json.h"

namespace zw::page {

struct BomReplyText {
  BomView view;
  // The top-level members the reply's own hints are read from ("hint", "code", "hints", and
  // "data" when "code" is a text), as an object.
  Json facts;
};

// Reads a reply the JSON layer reads as an object, giving the same view as read_bom_view of that
// value and its "lines". Like the JSON layer's quick reader it takes only what the full reader
// takes and gives up (nothing) on anything else: an error, a top level that is not an object, or
// a rare form such as an integer beyond 64 bits; the caller then reads the value instead.
std::optional<BomReplyText> read_bom_reply(std::string_view text);

}  // namespace zw::page
