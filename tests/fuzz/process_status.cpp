// A process's status file as the process table reader parses it, with the first command-line
// argument the long-name rule may read: the input up to its first NUL byte is the status file,
// the rest the argument (none when there is no NUL).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/process/status.h"

namespace {

class FuzzArgument final : public common::process::FirstArgumentSource {
 public:
  FuzzArgument(std::string_view arg, bool any) : arg_(arg), any_(any) {}
  common::errors::Error Read(std::string_view& arg, bool& any) override {
    arg = arg_;
    any = any_;
    return nullptr;
  }

 private:
  std::string_view arg_;
  bool any_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  FuzzArgument argument(nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1),
                        nul != std::string_view::npos);
  common::process::Process p(1);
  common::process::FillFromStatus(input.substr(0, nul), p, argument);
  return 0;
}
