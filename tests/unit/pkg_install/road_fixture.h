/*
 * Turns lists of package files into signed downloads and lets a real client install them from the
 * fake wiki. serve packs the members, hashes and signs the archive, routes it and returns its plan
 * entry; resolve_with then makes the resolver answer with such entries. SetUp has to run first,
 * because it routes the public key that the signatures are checked against and builds the client.
 * The step doubles append to a CallLog owned by the test, which must outlive them. Afterwards
 * requests_to and snapshot show what was asked for and what is on disk.
 */
#pragma once
// The install road against the fake wiki: signed gzip tarballs made here, an Ed25519 key standing
// in for the registry's, a real client, and step doubles that record their calls.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "client/api_client.h"
#include "commands/pkg/install/install_neighbours.h"
#include "core/integrity.h"
#include "core/signature.h"
#include "hints/hints.h"
#include "install_fixture.h"
#include "support/base64.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/map_env.h"
#include "support/registry_key.h"

namespace zw::test {

// A folder has type '5', and its content is ignored. Names are written unchecked but cut at 100
// bytes, the width of the header's name field.
struct TarMember {
  std::string name;
  std::string content;
  unsigned mode = 0644;
  char type = '0';  // '0' file, '5' folder
};

// A ustar archive written byte by byte (so names such as "../evil" stay as given), gzipped by
// the system's gzip.
inline std::string make_tgz(const std::vector<TarMember>& members, const std::filesystem::path& scratch) {
  std::string tar;
  for (const TarMember& m : members) {
    // A header is one 512-byte block. Starting from NULs leaves unused fields empty and ends the
    // number fields, and each replace below puts in as many bytes as it takes out, so the offsets
    // stay right.
    std::string h(512, '\0');
    h.replace(0, std::min<std::size_t>(m.name.size(), 100), m.name.substr(0, 100));
    // Writes width - 1 octal digits and leaves the last byte NUL: mode 0755 in a field of 8
    // becomes "0000755" and a NUL. A value with more digits than that would run into the next
    // field.
    const auto octal = [&](std::size_t off, std::size_t width, unsigned long long v) {
      const std::string s = fmt::format("{:0{}o}", v, width - 1);
      h.replace(off, s.size(), s);
    };
    octal(100, 8, m.mode);
    octal(108, 8, 0);
    octal(116, 8, 0);
    octal(124, 12, m.type == '0' ? m.content.size() : 0);
    // A fixed time, together with gzip -n, which stores no name or time, gives the same bytes for
    // the same members on each run.
    octal(136, 12, 1700000000);
    h[156] = m.type;
    // The length is given because the text holds a NUL, at which a plain string literal would end.
    h.replace(257, 6, std::string("ustar\0", 6));
    h.replace(263, 2, "00");
    // The checksum is taken with its own field filled with spaces, so these must be in place
    // before the sum and the digits written after it.
    h.replace(148, 8, "        ");
    unsigned sum = 0;
    // The bytes are added as unsigned, as the format asks; a signed char would subtract for bytes
    // above 127. The sum is at most 512 * 255 = 130560, octal 377000, so six digits are enough.
    for (unsigned char c : h) sum += c;
    const std::string s = fmt::format("{:06o}", sum);
    h.replace(148, 6, s);
    h[154] = '\0';
    h[155] = ' ';
    tar += h;
    if (m.type == '0') {
      tar += m.content;
      // Fills the content up to a full block: 700 bytes get 324 more, and the outer remainder
      // makes it 0 rather than 512 when the content fits exactly.
      tar.append((512 - m.content.size() % 512) % 512, '\0');
    }
  }
  // Two blocks of zeros mark the end of the archive.
  tar.append(1024, '\0');
  const std::filesystem::path in = scratch / "archive.tar";
  // The stream is a temporary, so it is closed at the end of this statement and gzip finds the
  // complete file.
  std::ofstream(in, std::ios::binary | std::ios::trunc) << tar;
  // The path stands in single quotes, so the scratch folder's name must not contain one.
  const std::string cmd = fmt::format("gzip -n -c '{}' > '{}.gz'", in.string(), in.string());
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value. After a failure the code goes on and may return an empty string.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  auto bytes = read_file(std::filesystem::path(in.string() + ".gz"));
  std::filesystem::remove(in);
  std::filesystem::remove(in.string() + ".gz");
  return bytes.value_or("");
}

// Calls the doubles saw, in order, one text each.
struct CallLog {
  std::vector<std::string> calls;
  // Matches by prefix, so a step's name counts its calls whatever their arguments, and a longer
  // prefix such as "deliver_skills tool" narrows the count.
  std::size_t count(std::string_view prefix) const {
    std::size_t n = 0;
    for (const std::string& c : calls) n += c.starts_with(prefix) ? 1 : 0;
    return n;
  }
};

// Doubles for the neighbours' steps: each records its call and, where it returns hints, one
// info hint named after it so the run's hint order shows.
inline pkg::InstallRunSteps recording_steps(CallLog& log) {
  // The lambdas hold the log by reference, so it must live as long as the steps are used.
  pkg::InstallRunSteps s;
  s.refuse_downgrades = [&log](const Json& resolved, const Json&, const std::vector<std::string>& pinned,
                               const Json&) {
    log.calls.push_back(fmt::format("refuse_downgrades {} pinned={}", resolved.size(), fmt::join(pinned, ",")));
    // Passes the plan on unchanged, so this double refuses nothing.
    return pkg::DowngradeOutcome{resolved, {hints::make_info_hint("T_DOWNGRADE", "d")}};
  };
  s.platform_line_notes = [&log](const ApiClient&, const Json& entries, const Json&, const pkg::InstallOptions&) {
    log.calls.push_back(fmt::format("platform_line_notes {}", entries.size()));
    return Hints{hints::make_info_hint("T_PLATFORM", "p")};
  };
  s.page_layer_deps_note = [&log](const Json&) -> std::optional<Hint> {
    log.calls.push_back("page_layer_deps_note");
    return hints::make_info_hint("T_PAGE_LAYER", "l");
  };
  s.pin_check_notes = [&log](const ApiClient&, const Json& list, const Json&) {
    log.calls.push_back(fmt::format("pin_check_notes {}", list.size()));
    return Hints{hints::make_info_hint("T_PIN", "pin")};
  };
  s.deliver_skills = [&log](const std::filesystem::path&, std::string_view, std::string_view slug,
                            const std::optional<std::string>&, const std::filesystem::path&,
                            const std::vector<std::string>& previous) -> Result<skills::SkillDeliveryReport> {
    log.calls.push_back(fmt::format("deliver_skills {} prev={}", slug, fmt::join(previous, ",")));
    skills::SkillDeliveryReport r;
    r.delivered = {std::string(slug) + "-skill"};
    return r;
  };
  s.package_skill_units = [&log](const std::filesystem::path&, std::string_view, std::string_view,
                                 const std::optional<std::string>&) {
    log.calls.push_back("package_skill_units");
    // No units here and false from skills_need_delivery below: on their own these two doubles give
    // a run no reason to deliver skills again.
    return std::vector<skills::SkillUnit>{};
  };
  s.skills_need_delivery = [&log](const std::vector<skills::SkillUnit>&, const std::filesystem::path&,
                                  const std::vector<std::string>&) {
    log.calls.push_back("skills_need_delivery");
    return false;
  };
  s.skill_delivery_hints = [&log](std::string_view package, const skills::SkillDeliveryReport&) {
    log.calls.push_back(fmt::format("skill_delivery_hints {}", package));
    return Hints{hints::make_info_hint("T_SKILLS", "s")};
  };
  s.mirror_install_skills = [&log](const std::vector<std::string>& names, const std::vector<std::string>&,
                                   std::string_view package, bool heal) {
    log.calls.push_back(fmt::format("mirror_install_skills {} {} heal={}", package, fmt::join(names, ","), heal));
    return Hints{};
  };
  s.register_bin_permissions = [&log](const std::filesystem::path&, std::string_view key, Hints&) {
    log.calls.push_back(fmt::format("register_bin_permissions {}", key));
    return pkg::BinRuleRegistration{{"Bash(tool:*)"}, std::vector<std::string>{"Bash(tool:*)"}};
  };
  s.merge_registered_permissions = [&log](const Json& index, std::string_view key,
                                          const std::vector<std::string>& rules,
                                          const std::optional<std::vector<std::string>>&) {
    // The had= part notes whether the index already held the package at the moment of the call,
    // which lets a test check the order of index write and merge.
    log.calls.push_back(fmt::format("merge_registered_permissions {} had={}", key, index.contains(std::string(key))));
    return rules;
  };
  s.sync_agent_permissions = [&log](const ApiClient&, Json& index) {
    log.calls.push_back(fmt::format("sync_agent_permissions {}", index.size()));
    return Hints{hints::make_info_hint("T_SYNC", "sync")};
  };
  return s;
}

// A temporary home and store, a fake wiki serving one registry key, and a client of it.
class RoadFixture : public InstallFixture {
 protected:
  // The base set-up comes first because home() is used below, and the key is routed under the id
  // k1, which serve writes into its entries.
  void SetUp() override {
    InstallFixture::SetUp();
    wiki.route("GET", "/api/signing-key", Reply::json(200, Json{{"key_id", "k1"}, {"public_key", key.public_b64()}}.dump()));
    // The environment holds nothing but HOME, the known folders give no value and the key file is
    // a name in the temporary home, so credentials of the machine running the tests stay out.
    MapEnv env{{{"HOME", home().string()}}};
    auto lookup = env.lookup();
    auto built = build_test_client(config_for(wiki.base_url()),
                                   CredentialSources{lookup, platform::KnownFolders(lookup, [] {
                                                       return std::optional<std::string>();
                                                     }),
                                                     home() / "no-key-file"});
    // Ends the set-up here on failure, before the result is dereferenced.
    ASSERT_TRUE(built) << built.error().text();
    client = std::make_unique<ApiClient>(std::move(*built));
  }

  // The tool package: install.sh copies bin/tool to ~/.local/bin and leaves a marker; a board
  // layout and a managed hook.
  std::vector<TarMember> tool_members(const std::string& build = "1") const {
    // The build text goes into the binary, the layout and the marker line, so two builds differ in
    // their bytes and can be told apart once installed. install.sh appends to the marker, which
    // thus gets one line per run of the script.
    return {
        {"package.json",
         R"({"name":"acme/tool","kind":"board","install":{"binary":"./bin/tool"},)"
         R"("managed_files":[{"src":"hooks/hook.sh","dest":"~/.config/tool/hook.sh"}]})"},
        {"bin/", "", 0755, '5'},
        {"bin/tool", "#!/bin/sh\necho tool " + build + "\n", 0755},
        {"install.sh",
         "mkdir -p \"$HOME/.local/bin\" && cp bin/tool \"$HOME/.local/bin/tool\" && echo " + build +
             " >> \"$HOME/marker\"\n",
         0755},
        {"layouts/", "", 0755, '5'},
        {"hooks/", "", 0755, '5'},
        {"layouts/main.json", "{\"board\":" + build + "}"},
        {"hooks/hook.sh", "#!/bin/sh\necho hook\n", 0755},
    };
  }

  // A plan entry for owner/slug@version served at /t/<slug>-<version>.tgz, signed by the key.
  Json serve(const std::string& owner, const std::string& slug, const std::string& version,
             const std::vector<TarMember>& members) {
    const std::string bytes = make_tgz(members, home());
    // The hash is taken over the gzipped bytes, and the signature covers owner, slug, version and
    // this hash. Changing one of them in the returned entry makes the signature no longer fit.
    const std::string integrity = *sha256_hex(bytes);
    // The owner is not part of the path, so two owners with the same slug and version would share
    // one download.
    const std::string path = fmt::format("/t/{}-{}.tgz", slug, version);
    wiki.route("GET", path, Reply::bytes(200, bytes, "application/gzip"));
    tarballs[path] = bytes;
    return Json{{"name", owner + "/" + slug},       {"owner", owner},
                {"slug", slug},                     {"version", version},
                {"type", "board"},                  {"tarball", path},
                {"integrity", integrity},           {"signature", key.sign(owner, slug, version, integrity)},
                {"signing_key_id", "k1"},           {"scripts", {{"install", "./install.sh"}}},
                {"dependencies", Json::object()}};
  }

  // Takes a list of entries from serve. The answer is the same whatever packages the request
  // names.
  void resolve_with(const Json& plan) {
    wiki.route("POST", "/api/packages/resolve", Reply::json(200, Json{{"resolved", plan}}.dump()));
  }

  // Compares the whole path and ignores the method, so a prefix does not count.
  std::size_t requests_to(std::string_view path) const {
    std::size_t n = 0;
    for (const Request& r : wiki.requests()) n += r.path == path ? 1 : 0;
    return n;
  }

  std::filesystem::path cache_file(const std::string& name) const { return store() / ".cache" / name; }

  // Every file below `root` with its content (links as "-> target"), for before/after checks.
  static std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // symlink_status does not follow links, so a root that is a dangling link still counts as
    // present. A missing root gives an empty map.
    if (!std::filesystem::exists(std::filesystem::symlink_status(root))) return out;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const auto rel = std::filesystem::relative(it->path(), root).string();
      // Links must be tested first: is_regular_file follows them and would record the target's
      // content in place of the link.
      if (it->is_symlink())
        out[rel] = "-> " + std::filesystem::read_symlink(it->path()).string();
      else if (it->is_regular_file())
        out[rel] = read(it->path()).value_or("?");
      else
        out[rel + "/"] = "";
    }
    return out;
  }

  RegistryKey key;
  // Declared before the client, so it is destroyed after it and the server outlives its user.
  FakeWiki wiki;
  std::unique_ptr<ApiClient> client;
  // The exact bytes served, by download path.
  std::map<std::string, std::string> tarballs;
};

}  // namespace zw::test
