// Stand-in for the command server until it is built: the plugin serves no commands yet and only
// lives until the main context is cancelled (an interrupt). The command server replaces this file.
#include "handler/server.h"

namespace handler {

void VexMoorsServer::Process(const common::sync::Context& ctx, model::RegistryFetcher* /*registry*/,
                             std::string_view /*txn*/) {
  ctx.Wait();
}

}  // namespace handler
