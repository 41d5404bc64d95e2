#include "events/service/unit_file_stamp.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <string_view>

#include "events/service/digest.h"
#include "events/service/unit_files.h"

namespace events::service {
namespace {

int64_t nanos(const struct timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// Adds what stat (or lstat) says of path. Returns its change time, or INT64_MIN: the kernel sets
// that time at every change (a written content, a new mode, new times), and nobody can set it
// otherwise.
int64_t addStat(Digest& d, const std::string& path, bool follow, bool* isLink = nullptr) {
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    d.Number(-1);
    return INT64_MIN;
  }
  for (int64_t n : {int64_t(st.st_dev), int64_t(st.st_ino), int64_t(st.st_mode),
                    int64_t(st.st_size), nanos(st.st_mtim), nanos(st.st_ctim)}) {
    d.Number(n);
  }
  if (isLink != nullptr) *isLink = S_ISLNK(st.st_mode);
  return nanos(st.st_ctim);
}

}  // namespace

UnitFileStamp StampUnitFiles(const std::vector<std::string>& roots,
                             std::chrono::nanoseconds settle) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  Digest d;
  int64_t newest = INT64_MIN;
  for (const auto& file : ServiceUnitFiles(roots)) {
    d.Text(file);
    bool isLink = false;
    newest = std::max(newest, addStat(d, file, false, &isLink));
    // A link is read through: the file it leads to counts as well.
    if (isLink) newest = std::max(newest, addStat(d, file, true));
  }
  return {d.Value(), newest < nanos(now) - int64_t(settle.count())};
}

}  // namespace events::service
