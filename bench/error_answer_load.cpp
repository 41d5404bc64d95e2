// error_answer_load SOCKET N wmi|garbage: N sequential exchanges with the daemon's command socket
// (connect, one request, the answer read to its end, close), a WMI query or a request that is no
// HTTP (answered 500 with its call stack); prints the median and mean latency in microseconds and
// the bytes of the last answer.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool exchange(const std::string& path, const std::string& request, std::string& answer) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
  ::shutdown(fd, SHUT_WR);
  answer.clear();
  char buf[16384];
  for (ssize_t n; ok && (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0)
      ok = false;
    else
      answer.append(buf, std::size_t(n));
  }
  ::close(fd);
  return ok && !answer.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: error_answer_load SOCKET N wmi|garbage\n");
    return 2;
  }
  const std::string path = argv[1];
  const int n = std::atoi(argv[2]);
  const std::string kind = argv[3];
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
