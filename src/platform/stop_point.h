#pragma once
// Durable steps: every platform function that changes what is on disk (a file committed, a
// folder made, renamed or removed, an entry removed) marks one step here. A build made with the
// test option counts the steps, logs them, and can end the process at once before or after a
// chosen one, so a test can stop a command at every step in turn. In any other build these
// calls do nothing and read nothing.
#include <filesystem>
#include <string_view>

namespace zw::platform {

// One durable step: the constructor marks its start, the destructor its end.
class StopPoint {
 public:
  StopPoint(std::string_view kind, const std::filesystem::path& path);
  ~StopPoint();
  StopPoint(const StopPoint&) = delete;
  StopPoint& operator=(const StopPoint&) = delete;

 private:
  unsigned long number_ = 0;
};

}  // namespace zw::platform
