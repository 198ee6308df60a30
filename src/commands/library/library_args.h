/*
 * Gives each `library` subcommand a plain record and joins them in a variant, so later code can
 * act on the type rather than on a name. The records own their text and hold it as read, without
 * looking anything up. An empty optional means the option was left out, and equality compares
 * field by field.
 */
#pragma once
// `library`: the record of its twelve subcommands, their grammar and the reader.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "args/args.h"
#include "support/error.h"

namespace zw::library {

struct List {
  bool operator==(const List&) const = default;
};

struct Create {
  std::string name;
  std::optional<std::string> accent;
  std::optional<std::string> description;
  bool operator==(const Create&) const = default;
};

struct Show {
  std::string reference;
  bool operator==(const Show&) const = default;
};

struct Add {
  std::string reference;
  std::vector<std::string> pages;
  bool operator==(const Add&) const = default;
};

struct Remove {
  std::string reference;
  // Either an item id or a page reference, not yet told apart.
  std::string item;
  bool operator==(const Remove&) const = default;
};

struct Set {
  std::string reference;
  std::optional<std::string> name;
  std::optional<std::string> accent;
  std::optional<std::string> description;
  // False means the flag was not given; it is not a request to deactivate the library.
  bool active = false;
  bool operator==(const Set&) const = default;
};

struct Activate {
  std::string reference;
  bool operator==(const Activate&) const = default;
};

struct Duplicate {
  std::string reference;
  bool operator==(const Duplicate&) const = default;
};

struct Delete {
  std::string reference;
  bool confirm = false;
  bool operator==(const Delete&) const = default;
};

struct Availability {
  std::string reference;
  bool operator==(const Availability&) const = default;
};

struct Install {
  std::string reference;
  // When empty, the install asks the bridge and accepts only a single connected desktop.
  std::optional<std::string> target;
  std::string format;
  // When empty, the name reported by the export is used.
  std::optional<std::string> library_name;
  bool no_capture = false;
  bool operator==(const Install&) const = default;
};

struct Export {
  std::string reference;
  std::string format;
  // When empty, the path is derived from the library name after the export has replied.
  std::optional<std::string> out;
  bool operator==(const Export&) const = default;
};

using LibraryCommand =
    std::variant<List, Create, Show, Add, Remove, Set, Activate, Duplicate, Delete, Availability, Install, Export>;

// Appends the twelve subcommands, in help order, to the `library` definition.
void define_library_commands(cli::args::Command& library);

// Reads the matches of the `library` command by its chosen subcommand.
Result<LibraryCommand> read_library_command(const cli::args::Matches& library);

}  // namespace zw::library
