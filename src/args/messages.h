/*
 * Fixes the wording of parse errors, reader failures and generated help as compile-time constants,
 * so the engine's code holds no prose of its own. A `{}` marks a spot for a value, and marks are
 * filled from left to right. The number and order of marks is therefore a contract with the code
 * that formats a text: reordering or dropping one here needs the same change there.
 */
#pragma once
// Every text the command-line engine prints of its own, in one place.
#include <string_view>

namespace zw::cli::args::text {

// The {what} lines of a parse error.
inline constexpr std::string_view kUnexpectedArgument = "unexpected argument '{}' found";
inline constexpr std::string_view kUnexpectedValue = "unexpected value '{}' for '{}' found; no more were expected";
inline constexpr std::string_view kUnrecognizedSubcommand = "unrecognized subcommand '{}'";
inline constexpr std::string_view kValueRequired = "a value is required for '{}' but none was supplied";
inline constexpr std::string_view kInvalidValue = "invalid value '{}' for '{}'";
// Has one mark, for the argument, where kInvalidValue has two, so the same list of values does not
// suit both.
inline constexpr std::string_view kInvalidSecretValue = "invalid value for '{}'";  // the value is never shown
inline constexpr std::string_view kPossibleValues = "  [possible values: {}]";
inline constexpr std::string_view kMissingRequired = "the following required arguments were not provided:";
inline constexpr std::string_view kConflict = "the argument '{}' cannot be used with '{}'";
inline constexpr std::string_view kUsedTwice = "the argument '{}' cannot be used multiple times";
inline constexpr std::string_view kNeedsSubcommand = "'{}' requires a subcommand";
// The first mark takes one of the kKind words below, the second the near match, as in "a similar
// value exists: 'open'".
inline constexpr std::string_view kTip = "  tip: a similar {} exists: '{}'";

// The reasons after "invalid value ... : ".
inline constexpr std::string_view kNotWhole = "not a whole number";
inline constexpr std::string_view kTooLarge = "number too large";
// Takes the number, then the lowest and highest admitted ones, both inclusive: 12 with bounds 0
// and 10 reads "12 is not in 0..=10".
inline constexpr std::string_view kOutOfRange = "{} is not in {}..={}";
inline constexpr std::string_view kNotNumber = "not a number";
inline constexpr std::string_view kNotBool = "not true or false";
inline constexpr std::string_view kNotUtf8 = "not valid UTF-8";

// What a tip names.
inline constexpr std::string_view kKindSubcommand = "subcommand";
inline constexpr std::string_view kKindArgument = "argument";
inline constexpr std::string_view kKindValue = "value";

// The frame around every error.
inline constexpr std::string_view kErrorPrefix = "error: ";
inline constexpr std::string_view kMoreInformation = "For more information, try '--help'.";

// Reader failures (a grammar and a reader that disagree).
inline constexpr std::string_view kReaderMissing = "the following required argument was not provided: {}";
inline constexpr std::string_view kReaderNoSubcommand = "a subcommand is required but one was not provided";
inline constexpr std::string_view kReaderUnknownSubcommand = "the subcommand '{}' wasn't recognized";
// The first mark is the argument id, set in backquotes, and the second says what disagreed.
inline constexpr std::string_view kReaderMismatch = "Mismatch between definition and access of `{}`: {}";

// Generated help.
inline constexpr std::string_view kUsage = "Usage:";
inline constexpr std::string_view kCommandsHeading = "Commands:";
inline constexpr std::string_view kArgumentsHeading = "Arguments:";
inline constexpr std::string_view kOptionsHeading = "Options:";
inline constexpr std::string_view kHelpFlagHelp = "Print help";
inline constexpr std::string_view kHelpCommandHelp = "Print this message or the help of the given subcommand(s)";
inline constexpr std::string_view kDefaultNote = "[default: {}]";
inline constexpr std::string_view kPossibleNote = "[possible values: {}]";

}  // namespace zw::cli::args::text
