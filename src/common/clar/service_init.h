// The holder of the paths taken from the command line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace common::clar {

class ServiceInit {
 public:
  // Stores the two defaults and positions, then replaces each default by the argument at its
  // position when that position exists and the argument there is not empty, then takes the
  // directory part of args[0] (when present and not empty) as the executable path.
  void SetupOsArgs(std::string configFile, std::string logFile,
                   const std::vector<std::string>& args, std::ptrdiff_t configIndex,
                   std::ptrdiff_t logIndex);

  const std::string& GetConfigPath() const { return configFilePath_; }
  const std::string& GetLogFilePath() const { return logFilePath_; }
  const std::string& GetExecutablePath() const { return executablePath_; }

 private:
  void setupConfigFile(const std::vector<std::string>& args);
  void setupLogFile(const std::vector<std::string>& args);
  void setupExecutablePath(const std::vector<std::string>& args);

  std::string configFilePath_;
  std::ptrdiff_t configIndex_ = 0;
  std::string logFilePath_;
  std::ptrdiff_t logIndex_ = 0;
  std::string executablePath_;
};

// Makes the process-wide ServiceInit; a seam so that callers can be given another one.
class ServiceInitFactory {
 public:
  virtual ~ServiceInitFactory() = default;
  virtual ServiceInit& GetServiceInit() = 0;
};

class ServiceInitFactoryImpl final : public ServiceInitFactory {
 public:
  // The one process-wide instance, created on first use and never destroyed.
  ServiceInit& GetServiceInit() override;
};

}  // namespace common::clar
