#include "reinit.h"

namespace plugin {

void ReinitInternalMaps(common::runtime::logger::Log& log, std::string_view txn) {
  log.Debug(txn, "started reinit of internal vexmoors maps");
  log.Debug(txn, "reinit of internal vexmoors maps was successful");
}

}  // namespace plugin
