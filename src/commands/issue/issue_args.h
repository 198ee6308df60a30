/*
 * Holds one plain record per `issue` subcommand and the variant that carries a single record from
 * the reader to the code that runs it. The grammar is built first, the matches are then turned
 * into a record, and run_issue_command picks the handler by the record's type. Optional fields
 * keep "not given" apart from a given value, and the defaulted equality compares records field by
 * field.
 */
#pragma once
// The `issue` command tree: its records, its grammar and its reader.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "args/args.h"
#include "args/value_enums.h"
#include "support/error.h"

namespace zw::issue {

using cli::IssueCategory;
using IssueListStatus = cli::IssueStatusFilter;
using IssueTriageStatus = cli::IssueStatus;

struct Create {
  std::string reference;
  std::string title;
  // With neither body nor body_file resolved to text, the request leaves out the body key.
  std::optional<std::string> body;
  std::optional<std::string> body_file;
  std::optional<IssueCategory> category;
  std::vector<std::string> images;
  std::vector<std::string> files;
  bool public_ok = false;
  std::optional<std::string> allow_secret;
  bool operator==(const Create&) const = default;
};

struct List {
  std::string reference;
  std::optional<IssueListStatus> status;
  std::optional<IssueCategory> category;
  bool operator==(const List&) const = default;
};

struct View {
  std::string id;
  // Goes to resolve_issue_address together with id; the other commands pass no number there.
  std::optional<std::string> number;
  bool operator==(const View&) const = default;
};

struct Comment {
  std::string id;
  std::optional<std::string> body;
  std::optional<std::string> body_file;
  std::optional<std::string> parent_reply_id;
  std::vector<std::string> images;
  std::vector<std::string> files;
  // Read when images or files are given; unset, the page is resolved from the issue itself.
  std::optional<std::string> page;
  bool public_ok = false;
  std::optional<std::string> allow_secret;
  bool operator==(const Comment&) const = default;
};

struct Answer {
  std::string id;
  std::string reply_id;
  bool operator==(const Answer&) const = default;
};

struct Triage {
  std::string id;
  std::optional<IssueTriageStatus> status;
  // With neither pin nor unpin set the pin state is not sent; with both set, pin wins. lock and
  // unlock work the same way.
  bool pin = false;
  bool unpin = false;
  bool lock = false;
  bool unlock = false;
  // Raw flag values, split at commas when the command runs.
  std::vector<std::string> labels;
  // Three states: unset sends nothing, while false is sent as false.
  std::optional<bool> in_progress;
  bool operator==(const Triage&) const = default;
};

struct Attachments {
  std::string reference;
  bool unlinked = false;
  bool operator==(const Attachments&) const = default;
};

struct Subscribe {
  std::string id;
  // The trailing underscore is there because `default` is a C++ keyword.
  bool default_ = false;
  bool operator==(const Subscribe&) const = default;
};

struct Mute {
  std::string id;
  bool operator==(const Mute&) const = default;
};

struct Close {
  std::string id;
  // When set, it is posted as a reply before the status changes.
  std::optional<std::string> comment;
  bool operator==(const Close&) const = default;
};

struct Reopen {
  std::string id;
  bool operator==(const Reopen&) const = default;
};

struct Edit {
  std::string id;
  std::optional<std::string> body;
  std::optional<std::string> body_file;
  std::vector<std::string> images;
  std::vector<std::string> files;
  std::optional<std::string> page;
  bool public_ok = false;
  std::optional<std::string> allow_secret;
  bool operator==(const Edit&) const = default;
};

struct EditComment {
  std::string id;
  std::string reply_id;
  std::optional<std::string> body;
  std::optional<std::string> body_file;
  std::optional<std::string> allow_secret;
  bool operator==(const EditComment&) const = default;
};

struct DeleteComment {
  std::string id;
  std::string reply_id;
  bool operator==(const DeleteComment&) const = default;
};

struct Delete {
  std::string id;
  // Left false, the command ends in an error before the DELETE request.
  bool confirm = false;
  bool operator==(const Delete&) const = default;
};

using IssueCommand = std::variant<Create, List, View, Comment, Answer, Triage, Attachments, Subscribe, Mute, Close,
                                  Reopen, Edit, EditComment, DeleteComment, Delete>;

// Adds the fifteen subcommands to the `issue` command.
void build_issue_command(cli::args::Command& issue);

// The record of a parsed `issue` line; the reader texts when the matches are not this grammar's.
Result<IssueCommand> read_issue_args(const cli::args::Matches& issue);

}  // namespace zw::issue
