// The snapshot file on a disk that fills up while it is written. The full disk is made with the
// file-size limit of this process (RLIMIT_FSIZE): a write past it fails like one on a full disk,
// for root too, and without mounting anything.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "events/service/snapshot_file.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace events::service {
namespace {

using support::LogCapture;

// Lowers the file-size limit while it lives; SIGXFSZ is ignored meanwhile, so that the write
// fails with an error instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldAction_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lower{bytes, old_.rlim_max};
    ok_ = ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldAction_);
  }
  bool Ok() const { return ok_; }

 private:
  rlimit old_{};
  sighandler_t oldAction_ = SIG_DFL;
  bool ok_ = false;
};

ServiceSnapshot manyServices(int n) {
  ServiceSnapshot snapshot;
  for (int i = 0; i < n; ++i) {
    Service s;
    s.Name = "service-" + std::to_string(i) + ".service";
    s.DisplayName =
        "a service with a long enough description to fill the disk, number " + std::to_string(i);
    s.ServiceStatus = "running";
    snapshot[s.Name] = s;
  }
  return snapshot;
}

std::size_t entriesIn(const std::string& dir) {
  return std::distance(std::filesystem::directory_iterator(dir),
                       std::filesystem::directory_iterator());
}

TEST(SnapshotFileOnAFullDisk, TheOldFileStaysWholeAndNothingIsLeftBehind) {
  support::TempDir dir;
  LogCapture log;
  const std::string path = dir / "service_snapshot.json";
  const ServiceSnapshot small = manyServices(2);
  dumpSnapshotIntoFile("txn", path, small);
  const auto before = support::ReadFile(path);
  ASSERT_TRUE(before);

  {
    FileSizeLimit full(4096);
    ASSERT_TRUE(full.Ok());
    dumpSnapshotIntoFile("txn", path, manyServices(500));  // far over 4 KiB
  }
  EXPECT_TRUE(log.Contains("Dump service Snapshot into Json file failed with write "))
      << log.Text();
  EXPECT_EQ(support::ReadFile(path), before) << "the old file was cut or replaced";
  EXPECT_EQ(readSnapshotFromFile("txn", path), small);
  EXPECT_EQ(entriesIn(dir.Path()), 1u) << "a half-written temporary file was left";

  // Once there is room again the next write goes through.
  const ServiceSnapshot large = manyServices(500);
  dumpSnapshotIntoFile("txn", path, large);
  EXPECT_EQ(readSnapshotFromFile("txn", path), large);
}

TEST(SnapshotFileOnAFullDisk, AFirstWriteThatFailsLeavesNoFile) {
  support::TempDir dir;
  LogCapture log;
  const std::string path = dir / "service_snapshot.json";
  {
    FileSizeLimit full(1024);
    ASSERT_TRUE(full.Ok());
    dumpSnapshotIntoFile("txn", path, manyServices(100));
  }
  EXPECT_TRUE(log.Contains("Dump service Snapshot into Json file failed with write "));
  EXPECT_EQ(entriesIn(dir.Path()), 0u);
  EXPECT_TRUE(readSnapshotFromFile("txn", path).empty());
}

}  // namespace
}  // namespace events::service
