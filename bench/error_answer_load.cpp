// error_answer_load SOCKET N wmi|garbage: N sequential exchanges with the daemon's command socket
// (connect, one request, the answer read to its end, close), a WMI query or a request that is no
// HTTP (answered 500 with its call stack); prints the median and mean latency in microseconds and
// the bytes of the last answer. An exchange that takes longer than kExchangeLimit fails the run.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Far longer than an answer takes, its call stack's resolution (10 seconds at most) included: only
// a daemon that stopped answering reaches it.
constexpr std::chrono::seconds kExchangeLimit(30);

int millisLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? int(left.count()) : 0;
}

bool exchange(const std::string& path, const std::string& request, std::string& answer) {
  const auto deadline = std::chrono::steady_clock::now() + kExchangeLimit;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Bounds the connect (a full backlog) and the send as well.
  const timeval limit{kExchangeLimit.count(), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
  ::shutdown(fd, SHUT_WR);
  answer.clear();
  char buf[16384];
  while (ok) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, millisLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      if (ready == 0) std::fprintf(stderr, "error_answer_load: no answer within the limit\n");
      ok = false;
      break;
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      ok = errno == EINTR;
      continue;
    }
    answer.append(buf, std::size_t(n));
  }
  ::close(fd);
  return ok && !answer.empty();
}

}  // namespace

int main(int argc, char** argv) {
  int n = 0;
  const std::string_view count = argc == 4 ? argv[2] : "";
  const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
  const std::string kind = argc == 4 ? argv[3] : "";
  if (argc != 4 || ec != std::errc() || end != count.data() + count.size() || n < 1 ||
      (kind != "wmi" && kind != "garbage")) {
    std::fprintf(stderr, "usage: error_answer_load SOCKET N wmi|garbage (N at least 1)\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::string request = kind == "wmi"
                                  ? "POST /vexmoors/wmi HTTP/1.1\r\nContent-Length: 0\r\n\r\n"
                                  : "garbage\r\n\r\n";
  std::vector<double> us;
  std::string answer;
  for (int i = 0; i < n; i++) {
    const auto start = std::chrono::steady_clock::now();
    if (!exchange(path, request, answer)) {
      std::fprintf(stderr, "error_answer_load: exchange %d failed\n", i);
      return 1;
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(us.begin(), us.end());
  double sum = 0;
  for (double v : us) sum += v;
  std::printf("p50_us=%.1f mean_us=%.1f max_us=%.1f answer_bytes=%zu\n", us[us.size() / 2],
              sum / double(us.size()), us.back(), answer.size());
  return 0;
}
