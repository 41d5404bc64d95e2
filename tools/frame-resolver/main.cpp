// frame-resolver [--debug-root DIR] PID ADDRESS...
//   Writes, for each return address (hexadecimal) of process PID, its function, file and line,
//   each ended by a NUL byte; exit status 0 once all are written, 2 on a wrong command line.
//   Separate debug files are looked up by build id under DIR/.build-id (default /usr/lib/debug).
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/exception/resolver/resolve.h"

namespace {

bool writeAll(int fd, const std::string& out) {
  for (std::size_t done = 0; done < out.size();) {
    const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

template <typename T>
bool parse(std::string_view text, T& value, int base) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::string debugRoot = "/usr/lib/debug";
  int at = 1;
  if (at + 1 < argc && std::string_view(argv[at]) == "--debug-root") {
    debugRoot = argv[at + 1];
    at += 2;
  }
  pid_t pid = 0;
  if (at >= argc || !parse(argv[at], pid, 10) || pid <= 0) {
    std::fputs("usage: frame-resolver [--debug-root DIR] PID ADDRESS...\n", stderr);
    return 2;
  }
  std::vector<std::uintptr_t> pcs;
  for (at++; at < argc; at++) {
    std::uintptr_t pc = 0;
    if (!parse(argv[at], pc, 16)) {
      std::fputs("frame-resolver: an address is not hexadecimal\n", stderr);
      return 2;
    }
    pcs.push_back(pc);
  }
  const auto frames = common::exception::resolver::ResolveIn(pid, pcs, debugRoot);
  return writeAll(STDOUT_FILENO, common::exception::resolver::EncodeFrames(frames)) ? 0 : 1;
}
