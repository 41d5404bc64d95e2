#include "common/app/app.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "common/app/metadata.h"
#include "common/app/version.h"
#include "common/runtime/util/os_args.h"
#include "common/time/format.h"

namespace common::app {
namespace {

// Ends standard output for readers (they see the end of the stream) without freeing descriptor 1
// for reuse: a file opened later must never receive what is printed to standard output.
void closeStdout() {
  std::cout.flush();
  std::fflush(stdout);
  int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull >= 0) {
    ::dup2(devNull, STDOUT_FILENO);
    ::close(devNull);
  } else {
    ::close(STDOUT_FILENO);
  }
  std::cout.setstate(std::ios::badbit);
}

}  // namespace

errors::Error Create(Execute run, const std::vector<std::string>& args, std::ostream& out,
                     const std::function<void()>& closeOut) {
  const Metadata metadata = GetMetadata().value;  // a decoding error shows in what is printed

  Application application;
  application.Name = metadata.StringFileInfo.Filename;
  application.Version = metadata.StringFileInfo.ProductVersion;
  application.Compiled = time::String(metadata.CompiledOn);
  application.Copyright = metadata.StringFileInfo.Copyright;
  application.Usage = metadata.StringFileInfo.Description;
  application.Commands.push_back(Command{"Version",
                                         {"Version"},
                                         metadata.StringFileInfo.ProductName,
                                         "Binary Version Information",
                                         false,
                                         [&out, &closeOut](const std::vector<std::string>&) {
                                           auto err = WriteVersion(out);
                                           if (closeOut) closeOut();
                                           return err;
                                         }});
  application.Default = [&run](const std::vector<std::string>& words) {
    return run ? run(words) : nullptr;
  };
  return application.Run(args, out);
}

errors::Error Create(Execute run) {
  return Create(std::move(run), runtime::util::OsArgs(), std::cout, closeStdout);
}

}  // namespace common::app
