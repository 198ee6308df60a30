/*
 * Holds one plain record per `pr` subcommand and the variant that carries whichever was typed.
 * read_pr_args fills a record from the parsed matches, and the run functions then read it without
 * changing it. An optional field stays empty when its option was not given, which lets the run
 * functions leave that key out of the request. Apart from Create, the records are filled by
 * position, so the order of their fields matters.
 */
#pragma once
// The `pr` command tree: its records, its grammar and its reader.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "args/args.h"
#include "args/value_enums.h"
#include "support/error.h"

namespace zw::pr {

using PrListStatus = cli::PrStatusFilter;

// The mode is not stored. run_create derives it: head or to_source means a fork, otherwise
// source_branch means a branch, otherwise files are the set.
struct Create {
  // The receiving page, or the fork itself when to_source is set.
  std::string reference;
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> body_file;
  bool draft = false;
  std::optional<std::string> source_branch;
  std::optional<std::string> base_branch;
  std::optional<std::string> head;
  bool to_source = false;
  // Contents of the change itself; attach_files below are only linked from the body.
  std::vector<std::string> files;
  std::vector<std::string> images;
  std::vector<std::string> attach_files;
  bool public_ok = false;
  std::optional<std::string> allow_secret;
  bool operator==(const Create&) const = default;
};

struct List {
  std::string reference;
  std::optional<PrListStatus> status;
  bool operator==(const List&) const = default;
};

struct View {
  std::string id;
  bool operator==(const View&) const = default;
};

struct Comment {
  std::string id;
  std::optional<std::string> body;
  std::optional<std::string> body_file;
  std::vector<std::string> images;
  // Attachments here, unlike the field of the same name in Create.
  std::vector<std::string> files;
  std::optional<std::string> page;
  bool public_ok = false;
  std::optional<std::string> allow_secret;
  bool operator==(const Comment&) const = default;
};

struct Edit {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<std::string> body_file;
  std::vector<std::string> images;
  std::vector<std::string> attach_files;
  bool public_ok = false;
  std::optional<std::string> allow_secret;
  bool operator==(const Edit&) const = default;
};

struct EditComment {
  std::string id;
  std::string comment_id;
  std::optional<std::string> body;
  std::optional<std::string> body_file;
  std::optional<std::string> allow_secret;
  bool operator==(const EditComment&) const = default;
};

struct DeleteComment {
  std::string id;
  std::string comment_id;
  bool operator==(const DeleteComment&) const = default;
};

struct Merge {
  std::string id;
  bool keep_branch = false;
  bool operator==(const Merge&) const = default;
};

struct Close {
  std::string id;
  bool operator==(const Close&) const = default;
};

struct Diff {
  std::string id;
  bool operator==(const Diff&) const = default;
};

// The two verdict flags are neighbouring bools filled by position; swapping them would compile and
// turn approvals into change requests.
struct Review {
  std::string id;
  bool approve = false;
  bool request_changes = false;
  std::optional<std::string> body;
  std::optional<std::string> body_file;
  bool operator==(const Review&) const = default;
};

struct Revert {
  std::string id;
  bool operator==(const Revert&) const = default;
};

struct Ready {
  std::string id;
  bool operator==(const Ready&) const = default;
};

struct Reopen {
  std::string id;
  bool operator==(const Reopen&) const = default;
};

using PrCommand = std::variant<Create, List, View, Comment, Edit, EditComment, DeleteComment, Merge, Close, Diff,
                               Review, Revert, Ready, Reopen>;

// Adds the fourteen subcommands to the `pr` command.
void build_pr_command(cli::args::Command& pr);

// The record of a parsed `pr` line; the reader texts when the matches are not this grammar's.
Result<PrCommand> read_pr_args(const cli::args::Matches& pr);

}  // namespace zw::pr
