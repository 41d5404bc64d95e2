/*
 * Works out the config file, log file and executable directory from a command line and holds them
 * for later readers. SetupOsArgs stores defaults and positions first, since the setup steps read
 * them and overwrite a path just where argumentAt finds a usable argument. There is no lock, so
 * setup has to finish before other threads read the paths.
 */
#include "common/clar/service_init.h"

#include <utility>

#include "common/runtime/util/filepath.h"

namespace common::clar {
namespace {

// The argument at index when it exists and is not empty.
const std::string* argumentAt(const std::vector<std::string>& args, std::ptrdiff_t index) {
  // The sign is tested before the cast, which would turn -1 into a huge index. A negative position
  // therefore keeps the default.
  if (index < 0 || static_cast<std::size_t>(index) >= args.size()) return nullptr;
  const std::string& arg = args[static_cast<std::size_t>(index)];
  // The pointer refers into args and is valid no longer than that vector's element.
  return arg.empty() ? nullptr : &arg;
}

ServiceInit* newServiceInit() { return new ServiceInit(); }

}  // namespace

void ServiceInit::SetupOsArgs(std::string configFile, std::string logFile,
                              const std::vector<std::string>& args, std::ptrdiff_t configIndex,
                              std::ptrdiff_t logIndex) {
  configFilePath_ = std::move(configFile);
  logFilePath_ = std::move(logFile);
  configIndex_ = configIndex;
  logIndex_ = logIndex;
  setupConfigFile(args);
  setupLogFile(args);
  setupExecutablePath(args);
}

void ServiceInit::setupConfigFile(const std::vector<std::string>& args) {
  if (const auto* arg = argumentAt(args, configIndex_)) configFilePath_ = *arg;
}

void ServiceInit::setupLogFile(const std::vector<std::string>& args) {
  if (const auto* arg = argumentAt(args, logIndex_)) logFilePath_ = *arg;
}

void ServiceInit::setupExecutablePath(const std::vector<std::string>& args) {
  // Unlike the other two paths, this one has no default: without a usable args[0] it keeps its
  // earlier value.
  if (const auto* arg = argumentAt(args, 0)) executablePath_ = runtime::util::Dir(*arg);
}

ServiceInit& ServiceInitFactoryImpl::GetServiceInit() {
  // Never destroyed: no static destructor can race a thread that still reads it.
  static ServiceInit* const instance = newServiceInit();
  return *instance;
}

}  // namespace common::clar
