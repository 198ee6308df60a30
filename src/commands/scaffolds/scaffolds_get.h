#pragma once
// `scaffolds get`: one scaffold's detail and, with --out, its checked files.
#include "commands/scaffolds/scaffolds_args.h"
#include "support/error.h"

namespace zw {
class ApiClient;
}

namespace zw::scaffolds {

Result<int> run_scaffolds_get(const Get& get, const ApiClient& client);

}  // namespace zw::scaffolds
