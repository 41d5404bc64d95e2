/*
 * Runs one rebuild pass between two debug lines; each registry table is locked only during its own
 * rebuild, not for the whole pass.
 */
#include "reinit.h"

#include "common/runtime/logger/logger.h"
#include "events/reg/reg.h"
#include "model/fso_diff.h"

namespace plugin {

void ReinitInternalMaps(common::runtime::logger::Log& log, std::string_view txn) {
  log.Debug(txn, "started reinit of internal vexmoors maps");
  for (model::RegKeys* keys : events::reg::AllKeys()) keys->ReInit();
  model::FSODiffInstance().ReInitEntryByMap();
  log.Debug(txn, "reinit of internal vexmoors maps was successful");
}

}  // namespace plugin
