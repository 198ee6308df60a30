#pragma once
// The texts of `model status`, `model report` and `model plan`: pure functions from the models
// API's replies to lines and hints. Nothing here sends a request or prints.
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/model_build/model_records.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw::model {

struct ReportText {
  std::vector<std::string> lines;  // for standard output, without line breaks
  Hints hints;
};

// The page as a report names it: the text shown, and the same page as a suggested command
// writes it. The reference as typed is written as typed; a label read from a reply is quoted.
struct ReportPage {
  std::string shown;
  std::string in_cmd;

  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  ReportPage(const S& typed) : shown(std::string_view(typed)), in_cmd(std::string_view(typed)) {}
  // The reply's "{owner}/{slug}" when it has one, else the reference as typed.
  static ReportPage from_reply(const Json& reply, std::string_view typed);

 private:
  ReportPage() = default;
};

// "policy: builds on push {} · serves models {} · refuses generated files {} · builds this page {}".
std::string policy_line(const Json& policy);

// What the page serves and its newest build.
ReportText print_model_status(const ReportPage& page, const ModelsReply& models, const BuildsPage& builds);

// One build: headline, error, result, sources, outputs, stages, failed checks, warnings and the
// pin census (`census`: pin_census_of of the build, or the report document's `names`).
ReportText print_build_report(const ReportPage& page, const ModelBuild& build, const std::optional<Json>& census);

// The recipe the page's files match and what it found; the caller adds the policy line.
std::vector<std::string> print_model_plan(const ReportPage& page, const ModelPlan& plan);

// The pin measurements of a build's "names" stage.
std::optional<PinCensus> pin_census_of(const ModelBuild& build);

// The decimal text of an integer member, else "?".
std::string count_text(const Json& object, std::string_view name);

}  // namespace zw::model
