/*
 * Declares the search command's arguments and turns the matched values into a SearchArgs. The two
 * functions are tied together by the argument ids: an id declared in define_search_args is the one
 * read_search_args asks for, so both must change together. Rules between options and the numeric
 * bounds are set in the declaration, and the reader relies on them instead of checking again.
 */
#include "commands/search/search_args.h"

namespace zw::search {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Group;
using cli::args::Matches;

namespace {

// The largest 32-bit unsigned value, used as the upper bound of the numeric options so that
// narrowing them to uint32_t loses nothing.
constexpr std::uint64_t kMaxU32 = 4294967295u;

// Builds an option that takes free text. It sets no list of permitted values, so the choices named
// in a help text, such as those of sort or type, are not enforced by this declaration.
Arg text_option(std::string_view id, std::string_view long_name, std::string_view value_name, std::string_view help) {
  return Arg::option(id, long_name, help).named(value_name);
}

}  // namespace

Command& define_search_args(Command& c) {
  // Members are ids, not the long names typed by the user: in_page is --in and type_filter is
  // --type. An argument added below needs its id here as well to belong to the group.
  c.group(Group{.id = "Search",
                .members = {"words", "in_page", "family", "per_file", "limit", "sort", "owner", "org", "author", "tag",
                            "type_filter", "category", "has", "path", "in_docs", "in_files", "server", "parts",
                            "private"}});
  c.arg(Arg::positional("words",
                        "Words and key:value filters, e.g. \"luma forge in:docs owner:zorv\" (type: kind: category: "
                        "owner: org: author: tag: has: in: path:). Omit the words to list every page matching the "
                        "filters, most installed first. Several arguments are joined with spaces, so quoting is "
                        "optional")
            .named("QUERY")
            .many());
  // Searching inside one page excludes the filters that choose among pages. The conflict with
  // in_files is declared on that option instead.
  c.arg(text_option("in_page", "in", "OWNER/SLUG", "Search inside ONE page's documents instead: <owner>/<slug>")
            .conflicts({"owner", "org", "tag", "type_filter", "category", "has", "path", "in_docs", "sort"}));
  c.arg(Arg::flag("family", "family", "With --in: include the page's family children you may see").needs({"in_page"}));
  // Zero is within the range, so "--per-file 0" is a given value and differs from leaving the
  // option out. The same holds for limit.
  c.arg(Arg::option("per_file", "per-file",
                    "With --in: at most N sections per file (the rest are counted in more_in_file)")
            .named("N")
            .whole(0, kMaxU32)
            .needs({"in_page"}));
  c.arg(Arg::option("limit", "limit",
                    "Maximum rows (default 20); past 50 the CLI pages through next_offset, one request at a time")
            .named("LIMIT")
            .whole(0, kMaxU32));
  c.arg(text_option("sort", "sort", "SORT", "Registry order: relevance (default) | installs | recent"));
  c.arg(text_option("owner", "owner", "OWNER", "Same as `owner:<handle>` in the query"));
  c.arg(text_option("org", "org", "ORG", "Same as `org:<handle>` in the query (org-owned pages)"));
  c.arg(text_option("author", "author", "AUTHOR",
                    "Same as `author:<handle>` in the query: pages a person made, under any owner; `me` is you"));
  c.arg(text_option("tag", "tag", "TAG", "Same as `tag:<tag>` in the query; comma list, AND"));
  c.arg(text_option("type_filter", "type", "TYPE_FILTER",
                    "Same as `type:<type>` in the query: app | skill | hardware | bootstrap"));
  c.arg(text_option("category", "category", "CATEGORY",
                    "Same as `category:<category>` in the query: a hardware category, by its words or a slug of them "
                    "(scaffolds, power-charging); implies hardware. `zorv-wiki search \"kind:molecule "
                    "category:scaffolds\"` lists every scaffold"));
  c.arg(text_option("has", "has", "HAS",
                    "Same as `has:<x>` in the query; comma list of 3d,symbol,footprint,datasheet,skill,hero,layout"));
  c.arg(text_option("path", "path", "PATH",
                    "Same as `path:<folder>` in the query (documents under that folder; implies in:docs)"));
  c.arg(Arg::flag("in_docs", "in-docs",
                  "Append `in:docs`: search the documents pages ship instead of the page fields"));
  // Matches words against file paths, so it is declared incompatible with the searches of document
  // text, in_docs and path, and with the search inside one page.
  c.arg(Arg::flag("in_files", "in-files",
                  "Find which page holds a file: every word must be in the file's path. Searches the wiki's file "
                  "index on this machine (downloaded once, then refreshed only when it changed), and your private "
                  "pages' when signed in. Looking for a file? `zorv-wiki search --in-files slide-3`")
            .conflicts({"in_page", "in_docs", "path"}));
  // This option and the two after it only adjust a file search, hence each of them needs in_files.
  c.arg(Arg::flag("server", "server", "With --in-files: ask the server (`in:files`) instead of the local index")
            .needs({"in_files"}));
  c.arg(Arg::flag("parts", "parts", "With --in-files: include plain hardware parts (a larger index)")
            .needs({"in_files"}));
  c.arg(Arg::flag("private", "private",
                  "With --in-files: on a wiki without your own file index, also ask the server about your private "
                  "pages (done anyway when signed in and no public page matches). Where the wiki has it, your pages "
                  "are always searched")
            .needs({"in_files"}));
  return c;
}

// Copies each value on its own and applies nothing the help texts promise beyond that: giving path
// does not set in_docs here, and an absent limit stays empty rather than becoming 20. Code that
// uses the SearchArgs has to account for both.
SearchArgs read_search_args(const Matches& m) {
  const cli::args::StrictReader r(m);
  const auto u32 = [&](std::string_view id) -> std::optional<std::uint32_t> {
    // An absent option gives nullopt, so callers can tell it from an explicit 0.
    if (auto v = r.whole(id)) return static_cast<std::uint32_t>(*v);  // the grammar bounds it
    return std::nullopt;
  };
  SearchArgs a;
  // The words stay separate arguments at this point; the joining with spaces mentioned in the help
  // is not done here.
  a.words = r.texts("words");
  a.in_page = r.text("in_page");
  a.family = r.flag("family");
  a.per_file = u32("per_file");
  a.limit = u32("limit");
  a.sort = r.text("sort");
  a.owner = r.text("owner");
  a.org = r.text("org");
  a.author = r.text("author");
  a.tag = r.text("tag");
  a.type_filter = r.text("type_filter");
  a.category = r.text("category");
  a.has = r.text("has");
  a.path = r.text("path");
  a.in_docs = r.flag("in_docs");
  a.in_files = r.flag("in_files");
  a.server = r.flag("server");
  a.parts = r.flag("parts");
  a.private_ = r.flag("private");
  return a;
}

}  // namespace zw::search
