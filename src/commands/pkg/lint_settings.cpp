/*
 * Overrides the linter's default-constructed settings with the deployment's two domains and public
 * web host, leaving other fields alone.
 */
#include "commands/pkg/lint_settings.h"

#include "client/deployment.h"

namespace zw {

LintSettings default_lint_settings() {
  LintSettings s;
  s.cloud_domain = std::string(deployment::kCloudDomain);
  s.internal_domain = std::string(deployment::kInternalDomain);
  s.public_host = std::string(deployment::kPublicWebHost);
  return s;
}

}  // namespace zw
