#include "commands/model/model_import.h"

#include "commands/common/not_available.h"

namespace zw::model {

Result<void> import_model_into_kestane(const ApiClient&, const Import&) {
  return not_available_error("model import");
}

}  // namespace zw::model
