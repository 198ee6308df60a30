/*
 * Holds one plain record per `release` subcommand, joined in the variant that carries a parsed
 * command from the reader to the handler. An optional field is empty when its option was not
 * given. Platform and arch words are stored as the parser gave them, without being checked by the
 * reader. The defaulted == compares field by field, so whole commands can be compared.
 */
#pragma once
// The `release` command tree: its records, its grammar and its reader.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "args/args.h"
#include "support/error.h"

namespace zw::release {

struct Create {
  std::string reference;
  std::string version;
  std::optional<std::string> title;
  std::optional<std::string> changelog;
  std::optional<std::string> binary_path;
  bool operator==(const Create&) const = default;
};

struct Upload {
  std::string reference;
  std::string version;
  // Not empty when it comes from the reader, which reports a missing argument instead.
  std::vector<std::string> files;
  std::optional<std::string> platform;
  std::optional<std::string> arch;
  bool operator==(const Upload&) const = default;
};

struct Download {
  std::string reference;
  std::string version;
  std::optional<std::string> platform;
  std::optional<std::string> arch;
  // Not optional, since the grammar supplies "." when --out is absent.
  std::string out;
  bool operator==(const Download&) const = default;
};

struct List {
  std::string reference;
  bool operator==(const List&) const = default;
};

struct View {
  std::string reference;
  std::string version;
  bool operator==(const View&) const = default;
};

struct Assets {
  std::string reference;
  std::string version;
  bool operator==(const Assets&) const = default;
};

struct Notes {
  std::string reference;
  std::string version;
  std::optional<std::string> message;
  // Takes precedence over `message`; with neither set the handler returns an error.
  std::optional<std::string> file;
  bool operator==(const Notes&) const = default;
};

struct Platform {
  std::string reference;
  std::string version;
  std::string platform;
  // The tag the asset has now, "any" unless --from is given; `platform` above is the new one.
  std::string from;
  bool operator==(const Platform&) const = default;
};

struct Verify {
  std::string reference;
  std::string version;
  std::optional<std::string> platform;
  std::optional<std::string> arch;
  bool operator==(const Verify&) const = default;
};

struct Edit {
  std::string reference;
  std::string version;
  std::optional<std::string> title;
  std::optional<std::string> changelog;
  std::optional<std::string> changelog_file;  // a path: its bytes are kept
  bool operator==(const Edit&) const = default;
};

struct DeleteAsset {
  std::string reference;
  std::string version;
  std::string filename;
  bool operator==(const DeleteAsset&) const = default;
};

struct Delete {
  std::string reference;
  std::string version;
  // While this is false the handler refuses before sending a request, whatever `force` says.
  bool confirm = false;
  bool force = false;
  bool operator==(const Delete&) const = default;
};

using ReleaseCommand =
    std::variant<Create, Upload, Download, List, View, Assets, Notes, Platform, Verify, Edit, DeleteAsset, Delete>;

// Adds the twelve subcommands to the `release` definition, in their order.
void define_release_commands(cli::args::Command& release);

// Reads the matches of the `release` level; fails only when grammar and reader disagree.
Result<ReleaseCommand> read_release_command(const cli::args::Matches& release);

}  // namespace zw::release
