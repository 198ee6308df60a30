#pragma once
// The first step of a publish: bring a component page's hero up to date, then load the manifest
// so that whatever the step wrote is part of the release. Nothing here prints.
#include <filesystem>

#include "core/package/manifest.h"
#include "platform/env.h"
#include "support/error.h"
#include "support/hint.h"

namespace zw::publish {

struct HeroStep {
  Manifest manifest;
  Hints notes;  // printed only after a successful upload
};

// A hero build failure becomes a note; only the manifest load can fail the step. Files the
// hero build wrote stay, whatever the publish does next.
Result<HeroStep> ensure_component_hero(const std::filesystem::path& dir, env::Lookup lookup = env::process_lookup());

}  // namespace zw::publish
