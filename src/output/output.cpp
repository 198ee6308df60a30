#include "output/output.h"

#include <cstdio>
#include <cstdlib>

#include "support/json_util.h"
#include "support/process_settings.h"

namespace zw::output {

void exit_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

void exit_with_error(const Error& error) {
  if (settings::json_mode()) {
    Json env = Json::object();
    env["status"] = "error";
    env["data"] = Json{{"error", error.text()}};
    std::string text = json::pretty(env);
    std::fprintf(stderr, "%s\n", text.c_str());
  } else {
    std::fprintf(stderr, "error: %s\n", error.text().c_str());
  }
  exit_process(1);
}

}  // namespace zw::output
