// Process entry of the system-events plugin.
#include <cstdio>
#include <string>

#include "common/runtime/logger/logger.h"
#include "common/runtime/util/process.h"

int main(int argc, char** argv) {
  namespace logger = common::runtime::logger;
  common::runtime::util::SetupOsArgs(argc, argv);

  // The process logger under the process name, next to the program, with the default settings.
  logger::Config config;
  config.Destination = logger::FILE;
  auto [log, err] = logger::Create(config);
  if (err) {
    const std::string text = "error while initializing a logger: " + err->Error();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 1;
  }
  return 0;
}
