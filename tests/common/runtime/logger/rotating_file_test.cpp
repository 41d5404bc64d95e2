#include "common/runtime/logger/rotating_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/manual_time.h"
#include "support/temp_dir.h"

namespace common::runtime::logger {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// 2024-03-05T14:07:09.012Z
constexpr std::int64_t kBaseMillis = 1709647629012;
constexpr system_clock::time_point kBase{std::chrono::milliseconds(kBaseMillis)};

// gzread passes data without a gzip header through unchanged, so matching text alone does not
// prove compression; the .gz names checked by the callers matter too. A read error ends the loop
// like the end of the file does, and then shows up as a text mismatch.
std::string gunzip(const fs::path& p) {
  gzFile gz = gzopen(p.c_str(), "rb");
  if (gz == nullptr) return "<unreadable>";
  std::string out;
  char buf[65536];
  int n;
  while ((n = gzread(gz, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  gzclose(gz);
  return out;
}

// A sorted set makes comparisons independent of directory order. Comparing the whole set also
// catches leftovers, such as an uncompressed backup still lying beside its .gz.
std::set<std::string> listDir(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Waits for the background retention work to reach the expected state.
using support::Eventually;

// Follows symbolic links, so the mode is the target's. The mask drops the file type bits, which
// lets the result be compared with plain values such as 0600. If stat fails, the failure is
// recorded and the zeroed struct yields 0.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class RotatingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(TEST_BINARY_DIR) / "rotating_file_test" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    oldMask_ = umask(022);
  }
  void TearDown() override { umask(oldMask_); }

  RotatingFile::Options options(int maxBackups = 5, int maxAge = 30) {
    return {(dir_ / "logs" / "plugin.log").string(), 1, maxBackups, maxAge, true, &time_};
  }

  support::ManualTime time_{kBase};
  fs::path dir_;
  mode_t oldMask_ = 0;
};

TEST(RotatingFileNameTest, BackupNames) {
  // The extra 999 microseconds show that the time is cut to milliseconds, not rounded: 09.012999
  // must give 09.012, not 09.013.
  const auto t = system_clock::time_point(std::chrono::milliseconds(kBaseMillis) +
                                          std::chrono::microseconds(999));
  EXPECT_EQ(RotatingFile::BackupName("/var/log/plugin.log", t),
            "/var/log/plugin-2024-03-05T14-07-09.012.log");
  EXPECT_EQ(RotatingFile::BackupName("/var/log/plugin", t),
            "/var/log/plugin-2024-03-05T14-07-09.012");
  EXPECT_EQ(RotatingFile::BackupName("/var/log/a.b.txt", t),
            "/var/log/a.b-2024-03-05T14-07-09.012.txt");
  // The name is all extension, so the stem is empty and the backup name starts with the dash.
  EXPECT_EQ(RotatingFile::BackupName("/var/log/.log", t), "/var/log/-2024-03-05T14-07-09.012.log");
}

TEST(RotatingFileSizeTest, LimitInBytesClampedTo64Bits) {
  EXPECT_EQ(RotatingFile({"x.log", 50, 1, 1, true, nullptr}).MaxBytes(), 50 * 1048576LL);
  EXPECT_EQ(RotatingFile({"x.log", 0, 1, 1, true, nullptr}).MaxBytes(), 20 * 1048576LL);
  EXPECT_EQ(RotatingFile({"x.log", std::numeric_limits<std::int64_t>::max(), 1, 1, true, nullptr})
                .MaxBytes(),
            std::numeric_limits<std::int64_t>::max());
  // 2^43 MiB times 2^20 bytes is 2^63, one more than the type can hold, so this is the smallest
  // whole number of MiB that has to be clamped.
  EXPECT_EQ(RotatingFile({"x.log", (std::int64_t{1} << 43), 1, 1, true, nullptr}).MaxBytes(),
            std::numeric_limits<std::int64_t>::max());
}

TEST_F(RotatingFileTest, CreatesDirectoryAndFileWithPrivateModes) {
  RotatingFile f(options());
  EXPECT_FALSE(fs::exists(dir_ / "logs")) << "opened before the first write";
  ASSERT_EQ(f.Write("line one\n"), nullptr);
  ASSERT_EQ(f.Write("line two\n"), nullptr);
  EXPECT_EQ(support::ReadFile(dir_ / "logs" / "plugin.log").value_or(""), "line one\nline two\n");
  EXPECT_EQ(modeOf(dir_), 0755);
  EXPECT_EQ(modeOf(dir_ / "logs"), 0755);
  // This is the mode of a log that had no predecessor; after a rotation the mode is taken from the
  // old file instead.
  EXPECT_EQ(modeOf(dir_ / "logs" / "plugin.log"), 0600);

  // Closing and writing again appends to the same file.
  ASSERT_EQ(f.Close(), nullptr);
  ASSERT_EQ(f.Write("line three\n"), nullptr);
  EXPECT_EQ(support::ReadFile(dir_ / "logs" / "plugin.log").value_or(""),
            "line one\nline two\nline three\n");
}

TEST_F(RotatingFileTest, RotatesBeforeTheWriteThatWouldPassTheLimitAndCompressesTheBackup) {
  const fs::path log = dir_ / "logs" / "plugin.log";
  RotatingFile f(options());
  const std::string record(100'000, 'a');
  std::string first;
  for (int i = 0; i < 10; ++i) {  // 1,000,000 bytes: under 1 MiB
    ASSERT_EQ(f.Write(record), nullptr);
    first += record;
  }
  fs::permissions(log, fs::perms(0640));
  time_.Advance(std::chrono::milliseconds(1));
  const std::string last(100'000, 'b');
  ASSERT_EQ(f.Write(last), nullptr);  // 1,100,000 would pass 1,048,576: rotate first

  EXPECT_TRUE(support::ReadFile(log).value_or("") == last);
  EXPECT_EQ(modeOf(log), 0640) << "the new file keeps the old file's mode";
  const fs::path gz = dir_ / "logs" / "plugin-2024-03-05T14-07-09.013.log.gz";
  ASSERT_TRUE(Eventually([&] {
    return listDir(dir_ / "logs") == std::set<std::string>{"plugin.log", gz.filename()};
  })) << ::testing::PrintToString(listDir(dir_ / "logs"));
  EXPECT_TRUE(gunzip(gz) == first);
  EXPECT_EQ(modeOf(gz), 0640);
}

// Rotations within one millisecond keep every backup: each takes the next millisecond no backup,
// plain or compressed, has taken, in the name's own format.
TEST_F(RotatingFileTest, RotationsWithinOneMillisecondLoseNoBackup) {
  const fs::path logs = dir_ / "logs";
  const std::string a(600'000, 'a'), b(600'000, 'b'), c(600'000, 'c');
  for (const bool compress : {false, true}) {
    fs::remove_all(dir_);
    RotatingFile::Options o = options(/*maxBackups=*/0, /*maxAge=*/0);
    o.compress = compress;
    RotatingFile f(o);
    const std::string gz = compress ? ".gz" : "";
    const auto content = [&](const std::string& name) {
      return compress ? gunzip(logs / (name + gz)) : support::ReadFile(logs / name).value_or("");
    };
    ASSERT_EQ(f.Write(a), nullptr);
    ASSERT_EQ(f.Write(b), nullptr);  // the first rotation, at .012
    // The second comes when the first backup is compressed, or not.
    ASSERT_TRUE(Eventually([&] {
      return fs::exists(logs / ("plugin-2024-03-05T14-07-09.012.log" + gz)) &&
             (!compress || !fs::exists(logs / "plugin-2024-03-05T14-07-09.012.log"));
    }));
    ASSERT_EQ(f.Write(c), nullptr);
    const std::set<std::string> want = {"plugin.log", "plugin-2024-03-05T14-07-09.012.log" + gz,
                                        "plugin-2024-03-05T14-07-09.013.log" + gz};
    ASSERT_TRUE(Eventually([&] { return listDir(logs) == want; }))
        << compress << ": " << ::testing::PrintToString(listDir(logs));
    EXPECT_TRUE(content("plugin-2024-03-05T14-07-09.012.log") == a) << compress;
    EXPECT_TRUE(content("plugin-2024-03-05T14-07-09.013.log") == b) << compress;
    EXPECT_TRUE(support::ReadFile(logs / "plugin.log").value_or("") == c) << compress;
  }
}

// Writers share the file between rotations: across several rotations no record is lost, split
// or mixed with another, and no file passes the limit.
TEST_F(RotatingFileTest, ConcurrentWritersAcrossRotations) {
  RotatingFile::Options o = options(/*maxBackups=*/0, /*maxAge=*/0);
  o.compress = false;
  time_.AdvanceEachReading(std::chrono::milliseconds(1));  // every rotation its own backup name
  RotatingFile file(o);
  constexpr int kThreads = 4, kPerThread = 6000;
  const std::string padding(200, 'p');
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string line = std::to_string(t) + " " + std::to_string(i) + " " + padding + "\n";
        ASSERT_EQ(file.Write(line), nullptr);
      }
    });
  }
  for (auto& w : writers) w.join();
  ASSERT_EQ(file.Close(), nullptr);

  std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kPerThread));
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir_ / "logs")) {
    ++files;
    EXPECT_LE(fs::file_size(e.path()), static_cast<std::uintmax_t>(file.MaxBytes())) << e.path();
    std::istringstream in(support::ReadFile(e.path()).value_or(""));
    for (std::string l; std::getline(in, l);) {
      int t = -1, i = -1;
      char rest[256] = {};
      ASSERT_EQ(std::sscanf(l.c_str(), "%d %d %255s", &t, &i, rest), 3) << l;
      ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kPerThread) << l;
      ASSERT_EQ(rest, padding) << l;
      ASSERT_FALSE(seen[t][i]) << "twice: " << l;
      seen[t][i] = true;
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) ASSERT_TRUE(seen[t][i]) << "lost: " << t << " " << i;
  }
  EXPECT_GE(files, 3) << "the records span several rotations";
}

TEST_F(RotatingFileTest, OversizeRecordIsRefusedWithoutRotation) {
  const fs::path log = dir_ / "logs" / "plugin.log";
  RotatingFile f(options());
  ASSERT_EQ(f.Write("kept\n"), nullptr);
  const std::string huge(1024 * 1024 + 1, 'x');
  auto err = f.Write(huge);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "write length 1048577 exceeds maximum file size 1048576");
  // "kept\n" is 5 bytes, and 5 + 1,048,571 = 1,048,576. On a file that is already open, a write
  // may fill the limit exactly without a rotation.
  ASSERT_EQ(f.Write(std::string(1024 * 1024 - 5, 'y')), nullptr)
      << "exactly at the limit still fits";
  EXPECT_EQ(fs::file_size(log), 1024u * 1024u);
  EXPECT_EQ(listDir(dir_ / "logs"), std::set<std::string>{"plugin.log"});
}

TEST_F(RotatingFileTest, ExistingFileIsAppendedOrRotatedOnOpen) {
  const fs::path log = dir_ / "logs" / "plugin.log";
  fs::create_directories(log.parent_path());
  std::ofstream(log) << "old\n";
  {
    RotatingFile f(options());
    ASSERT_EQ(f.Write("new\n"), nullptr);
    EXPECT_EQ(support::ReadFile(log).value_or(""), "old\nnew\n");
  }
  // Size plus the pending write reaching the limit exactly rotates at open.
  const std::string fill(1024 * 1024 - fs::file_size(log), 'z');
  // A second object has to open the file anew. It holds 8 bytes and fill has 1,048,568, so the sum
  // is exactly 1,048,576, which would still fit had the file been open already.
  RotatingFile f(options());
  ASSERT_EQ(f.Write(fill), nullptr);
  EXPECT_TRUE(support::ReadFile(log).value_or("") == fill);
  EXPECT_TRUE(Eventually(
      [&] { return fs::exists(dir_ / "logs" / "plugin-2024-03-05T14-07-09.012.log.gz"); }));
}

TEST_F(RotatingFileTest, RetentionByCountAndAge) {
  const fs::path logs = dir_ / "logs";
  fs::create_directories(logs);
  // Times relative to the fake clock (2024-03-05): newest first.
  const std::vector<std::string> existing = {
      "plugin-2024-03-05T10-00-00.000.log",     // newest: kept, compressed
      "plugin-2024-03-04T10-00-00.000.log.gz",  // kept with its uncompressed twin below: one backup
      "plugin-2024-03-04T10-00-00.000.log",
      "plugin-2024-03-03T10-00-00.000.log.gz",  // beyond the count of 3? no: third backup, kept
      "plugin-2024-01-01T10-00-00.000.log",     // fourth: removed by count
      "plugin-2023-03-05T10-00-00.000.log.gz",  // removed
      "plugin-notatime.log",                    // not a backup: untouched
      "other-2024-03-05T10-00-00.000.log",      // another file's backup: untouched
      "plugin-2024-02-30T10-00-00.000.log",     // impossible date: not a backup
  };
  // Each file holds its own name, so the unpacked text later shows which file a .gz was made from.
  for (const auto& n : existing) std::ofstream(logs / n) << n;
  {
    // The twins of 2024-03-04 count once, which leaves room for 2024-03-03 as the third backup.
    // The one of 2024-01-01 is outside both limits, being 64 days old as well as fourth.
    RotatingFile f(options(3, 30));
    ASSERT_EQ(f.Write("x\n"), nullptr);  // first open starts the retention work
    const std::set<std::string> expected = {
        "plugin.log",
        "plugin-2024-03-05T10-00-00.000.log.gz",
        "plugin-2024-03-04T10-00-00.000.log.gz",
        "plugin-2024-03-03T10-00-00.000.log.gz",
        "plugin-notatime.log",
        "other-2024-03-05T10-00-00.000.log",
        "plugin-2024-02-30T10-00-00.000.log",
    };
    ASSERT_TRUE(Eventually([&] { return listDir(logs) == expected; }))
        << ::testing::PrintToString(listDir(logs));
    EXPECT_EQ(gunzip(logs / "plugin-2024-03-05T10-00-00.000.log.gz"),
              "plugin-2024-03-05T10-00-00.000.log");
  }
  // A limit of 1 day keeps only the backup of the last 24 hours.
  RotatingFile f(options(10, 1));
  ASSERT_EQ(f.Write("y\n"), nullptr);
  ASSERT_TRUE(Eventually([&] {
    return !fs::exists(logs / "plugin-2024-03-04T10-00-00.000.log.gz") &&
           !fs::exists(logs / "plugin-2024-03-03T10-00-00.000.log.gz");
  }));
  EXPECT_TRUE(fs::exists(logs / "plugin-2024-03-05T10-00-00.000.log.gz"));
}

TEST_F(RotatingFileTest, UnusablePathIsReported) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "blocker") << "a file where a directory is needed";
  RotatingFile f({(dir_ / "blocker" / "plugin.log").string(), 1, 1, 1, true, &time_});
  auto err = f.Write("x\n");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error().rfind("error getting log file info: ", 0), 0u) << err->Error();
}

// A log file removed or renamed away while open is noticed by a write once the check interval
// has passed and opened again at its path, its directory made again as at the start; until then
// records go to the open file. Checked here at every write (interval 0).
TEST_F(RotatingFileTest, FileRemovedOrRenamedAwayIsOpenedAgainAtItsPath) {
  const fs::path logs = dir_ / "logs";
  const fs::path log = logs / "plugin.log";
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string want;  // the file at the path after the next write
  };
  const Case cases[] = {
      {"directory removed", [&] { fs::remove_all(logs); }, "after\n"},
      {"file removed", [&] { fs::remove(log); }, "after\n"},
      {"file renamed away", [&] { fs::rename(log, logs / "kept.log"); }, "after\n"},
      {"file renamed away and another put in its place",
       [&] {
         fs::rename(log, logs / "kept.log");
         std::ofstream(log) << "theirs\n";
       },
       "theirs\nafter\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    auto opts = options();
    opts.pathCheckInterval = std::chrono::nanoseconds(0);
    RotatingFile f(opts);
    ASSERT_EQ(f.Write("before\n"), nullptr);
    c.make();
    ASSERT_EQ(f.Write("after\n"), nullptr);
    EXPECT_EQ(support::ReadFile(log).value_or("<missing>"), c.want);
    EXPECT_EQ(modeOf(logs), 0755);
    // In the remaining case the test's own ofstream created the file, so its mode is not
    // RotatingFile's choice.
    if (c.want == "after\n") {
      EXPECT_EQ(modeOf(log), 0600);
    }
    if (fs::exists(logs / "kept.log")) {
      EXPECT_EQ(support::ReadFile(logs / "kept.log").value_or(""), "before\n");
    }
  }

  // Where the directory cannot be made again, writes fail until it can.
  fs::remove_all(dir_);
  auto opts = options();
  opts.pathCheckInterval = std::chrono::nanoseconds(0);
  RotatingFile f(opts);
  ASSERT_EQ(f.Write("before\n"), nullptr);
  fs::remove_all(logs);
  std::ofstream(logs) << "a file where the directory was";
  // The failed record is not queued for later: once the directory can be made again, the file
  // holds "after" alone.
  EXPECT_NE(f.Write("lost\n"), nullptr);
  fs::remove(logs);
  ASSERT_EQ(f.Write("after\n"), nullptr);
  EXPECT_EQ(support::ReadFile(log).value_or("<missing>"), "after\n");
}

TEST_F(RotatingFileTest, ThePathIsLookedAtOncePerInterval) {
  const fs::path log = dir_ / "logs" / "plugin.log";
  auto opts = options();
  opts.pathCheckInterval = std::chrono::hours(1);
  RotatingFile f(opts);
  ASSERT_EQ(f.Write("first\n"), nullptr);
  // Without this write the third one would make the first look, find the file gone and create it
  // again.
  ASSERT_EQ(f.Write("second\n"), nullptr);  // the first look at the path: the file is there
  fs::remove(log);
  // Succeeds because the open descriptor still refers to the unlinked file; the record just has no
  // name to be read under.
  ASSERT_EQ(f.Write("third\n"), nullptr);
  EXPECT_FALSE(fs::exists(log)) << "looked at the path again within the interval";
}

// Only a regular file is appended to, moved aside, compressed or pruned. Whatever else is at the
// log path makes every write fail, without blocking and without touching it.
TEST_F(RotatingFileTest, NonRegularFileAtThePathMakesWritesFail) {
  const fs::path logs = dir_ / "logs";
  const fs::path log = logs / "plugin.log";
  const fs::path rootOnly = dir_ / "root-only";
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string reason;
  };
  const std::string notRegular = " is not a regular file", link = " is a symbolic link";
  const Case cases[] = {
      {"directory holding a user's file",
       [&] {
         fs::create_directories(log);
         std::ofstream(log / "user.txt") << "mine";
       },
       notRegular},
      {"FIFO without a reader", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }, notRegular},
      {"link to a device", [&] { fs::create_symlink("/dev/full", log); }, link},
      {"link to a directory", [&] { fs::create_symlink(dir_, log); }, link},
      // A link planted to a file only the daemon's user may write: never appended to.
      {"link to a regular file",
       [&] {
         std::ofstream(rootOnly) << "secret\n";
         fs::create_symlink(rootOnly, log);
       },
       link},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(logs);
    c.make();
    const auto before = fs::symlink_status(log).type();
    // A limit of 1 MiB and a record that would pass it: a regular file would be rotated here.
    RotatingFile f(options());
    for (const std::string& record : {std::string("x\n"), std::string(1024 * 1024, 'y')}) {
      auto err = f.Write(record);
      ASSERT_NE(err, nullptr);
      EXPECT_EQ(err->Error(), "log file " + log.string() + c.reason);
    }
    EXPECT_EQ(fs::symlink_status(log).type(), before);
    EXPECT_EQ(listDir(logs), std::set<std::string>{"plugin.log"})
        << "nothing moved aside or created";
    if (fs::is_directory(fs::symlink_status(log))) {
      EXPECT_EQ(support::ReadFile(log / "user.txt").value_or(""), "mine");
    }
    if (fs::exists(rootOnly)) {
      EXPECT_EQ(support::ReadFile(rootOnly), "secret\n");
    }
  }
}

TEST_F(RotatingFileTest, RetentionLeavesAnythingButRegularBackupsAlone) {
  const fs::path logs = dir_ / "logs";
  fs::create_directories(logs / "plugin-2024-01-01T10-00-00.000.log");
  std::ofstream(logs / "plugin-2024-01-01T10-00-00.000.log" / "user.txt") << "mine";
  // Opening a FIFO for reading blocks until a writer appears, so retention has to check the type
  // before it opens a backup.
  ASSERT_EQ(::mkfifo((logs / "plugin-2024-01-02T10-00-00.000.log").c_str(), 0600), 0);
  std::ofstream(dir_ / "elsewhere.txt") << "linked";
  fs::create_symlink(dir_ / "elsewhere.txt", logs / "plugin-2024-01-03T10-00-00.000.log");
  std::ofstream(logs / "plugin-2024-01-04T10-00-00.000.log") << "old backup";
  std::ofstream(logs / "plugin-2024-03-05T10-00-00.000.log") << "new backup";
  const std::set<std::string> expected = {
      "plugin.log",
      "plugin-2024-01-01T10-00-00.000.log",
      "plugin-2024-01-02T10-00-00.000.log",
      "plugin-2024-01-03T10-00-00.000.log",
      "plugin-2024-03-05T10-00-00.000.log.gz",
  };
  {
    // The directory, FIFO and link have valid backup names and are older than the pruned file of 4
    // January, so only their type saves them. They also take no place in the count, or the backup
    // of 5 March would not be the one kept.
    RotatingFile f(options(1, 0));  // keep one backup: the older regular one goes
    ASSERT_EQ(f.Write("x\n"), nullptr);
    ASSERT_TRUE(Eventually([&] { return listDir(logs) == expected; }))
        << ::testing::PrintToString(listDir(logs));
  }  // the background work must end although a FIFO sits among the backups
  EXPECT_EQ(
      support::ReadFile(logs / "plugin-2024-01-01T10-00-00.000.log" / "user.txt").value_or(""),
      "mine");
  EXPECT_EQ(support::ReadFile(dir_ / "elsewhere.txt").value_or(""), "linked");
  EXPECT_TRUE(fs::is_symlink(logs / "plugin-2024-01-03T10-00-00.000.log"));
  EXPECT_TRUE(fs::is_fifo(logs / "plugin-2024-01-02T10-00-00.000.log"));
}

// Files another user put beside the log in a shared directory, under the names of backups: the
// compressed name of the next backup (made before the rotation) and backups dated 2099. The
// backup is never compressed into the planted file (which would make root's records readable by
// that user): it takes the next millisecond and a compressed file of its own. The planted names
// neither count as the newest backups nor are removed.
TEST_F(RotatingFileTest, AnotherUsersFilesUnderBackupNamesAreNeitherWrittenNorCounted) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting files of another user needs root";
  constexpr uid_t kOtherUser = 65534;
  const fs::path logs = dir_ / "logs";
  fs::create_directories(logs);
  const std::string older = "plugin-2024-03-04T10-00-00.000.log.gz";
  const std::string newer = "plugin-2024-03-05T10-00-00.000.log.gz";
  std::ofstream(logs / older) << "older";
  std::ofstream(logs / newer) << "newer";
  const auto backupAt = [&](int ms) {
    return fs::path(RotatingFile::BackupName(logs / "plugin.log",
                                             time_.SystemTime() + std::chrono::milliseconds(ms)))
        .filename()
        .string();
  };
  const std::string next = backupAt(1) + ".gz";
  const std::vector<std::string> planted = {backupAt(0) + ".gz",
                                            "plugin-2099-01-01T00-00-00.000.log",
                                            "plugin-2099-01-02T00-00-00.000.log.gz"};
  for (const auto& name : planted) {
    const fs::path p = logs / name;
    std::ofstream(p) << "";
    ASSERT_EQ(::chown(p.c_str(), kOtherUser, kOtherUser), 0);
    ::chmod(p.c_str(), 0666);
  }
  RotatingFile f(options(2, 30));
  ASSERT_EQ(f.Write("before\n"), nullptr);
  ASSERT_EQ(f.Write(std::string(1024 * 1024 - 4, 'r') + "\n"), nullptr);  // rotates
  // Two backups kept: the new one and the newer own one; the older own one goes.
  std::set<std::string> expected = {"plugin.log", newer, next};
  expected.insert(planted.begin(), planted.end());
  ASSERT_TRUE(Eventually([&] { return listDir(logs) == expected; }))
      << ::testing::PrintToString(listDir(logs));
  for (const auto& name : planted) EXPECT_EQ(fs::file_size(logs / name), 0u) << name;
  EXPECT_EQ(gunzip(logs / next).substr(0, 20), "before\n");
}

// A file whose last record was cut (a full disk, a crash of an earlier run) gets its line ended
// before the next record, so that every record starts a line.
TEST_F(RotatingFileTest, AnExistingFileWithACutLastLineHasItEndedFirst) {
  const fs::path logs = dir_ / "logs";
  fs::create_directories(logs);
  for (const std::string& before :
       {std::string("whole\ncut in the mid"), std::string("whole\n"), std::string()}) {
    SCOPED_TRACE(before);
    std::ofstream(logs / "plugin.log", std::ios::trunc) << before;
    RotatingFile f(options());
    ASSERT_EQ(f.Write("next\n"), nullptr);
    ASSERT_EQ(f.Write("after\n"), nullptr);
    const std::string ended = before.empty() || before.back() == '\n' ? before : before + "\n";
    EXPECT_EQ(support::ReadFile(logs / "plugin.log"), ended + "next\nafter\n");
  }
}

}  // namespace
}  // namespace common::runtime::logger
