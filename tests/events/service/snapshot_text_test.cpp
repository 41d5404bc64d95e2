#include "events/service/snapshot_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "common/json/json.h"
#include "events/service/snapshot_file.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace events::service {
namespace {

Service named(const std::string& name, const std::string& status = "running") {
  Service s;
  s.Name = name;
  s.DisplayName = name.substr(0, name.find('.'));
  s.ExecutablePath = "/usr/bin/" + s.DisplayName + " --opt=<a> & \"b\"";
  s.StartupType = "simple";
  s.ServiceStatus = status;
  return s;
}

// One listing after the other, each a change of the one before: after each the kept text is the
// file a fresh encoding of the whole snapshot gives, and holds a piece only for what is listed.
TEST(SnapshotText, IsAFreshEncodingAfterEveryChange) {
  ServiceSnapshot s{{"a.service", named("a.service")}, {"c.service", named("c.service")}};
  const struct {
    const char* what;
    std::function<void()> change;
    bool dirty;
  } steps[] = {
      {"the first listing", [] {}, true},
      {"the same again", [] {}, false},
      {"a status changed", [&] { s["a.service"].ServiceStatus = "stopped"; }, true},
      {"a unit file value changed", [&] { s["c.service"].ExecutablePath = "/bin/c"; }, true},
      {"a member that is left out when empty set", [&] { s["c.service"].LogOnAs = "daemon"; },
       true},
      {"a number changed", [&] { s["c.service"].Win32ExitCode = 3; }, true},
      {"a service before the others added", [&] { s["0.service"] = named("0.service"); }, true},
      {"a service between two added", [&] { s["b.service"] = named("b.service"); }, true},
      {"a service after the others added", [&] { s["z.service"] = named("z.service"); }, true},
      {"the first vanished", [&] { s.erase("0.service"); }, true},
      {"one in the middle vanished", [&] { s.erase("b.service"); }, true},
      {"the last vanished", [&] { s.erase("z.service"); }, true},
      {"a text that is not UTF-8", [&] { s["a.service"].ExecutablePath = "/bin/\xff\xfe"; }, true},
      {"a name that is not UTF-8", [&] { s["\xc3(.service"] = named("\xc3(.service"); }, true},
      {"two changed and one added at once",
       [&] {
         s["a.service"].ServiceStatus = "running";
         s["c.service"].DelayedAutoStart = true;
         s["d.service"] = named("d.service");
       },
       true},
      {"back to nothing changed", [] {}, false},
      {"all vanished", [&] { s.clear(); }, true},
      {"none listed again", [] {}, false},
  };
  SnapshotText kept;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const bool wasDirty = kept.Dirty();
    ASSERT_EQ(kept.Update(s), nullptr);
    EXPECT_EQ(kept.Text(), common::json::Marshal(s));
    EXPECT_EQ(kept.Services(), s.size());
    // Dirty until written; a change since the last write makes it so.
    if (!wasDirty) {
      EXPECT_EQ(kept.Dirty(), step.dirty);
    }
    kept.Written("f", FileIdentity{1, 2, 3});
  }
}

struct fileState {
  ino_t inode = 0;
  std::string content;
};

fileState stateOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, support::ReadFile(path).value_or("")};
}

// The file is written from the kept text when its bytes change or it is no longer the file the
// last write left; otherwise it is left as it is (the same inode: nothing renamed over it).
TEST(SnapshotText, TheFileIsWrittenOnlyWhenItsBytesOrTheFileChanged) {
  support::TempDir dir;
  support::LogCapture log;
  const std::string path = dir / "service_snapshot.json";
  ServiceSnapshot s{{"a.service", named("a.service")}, {"b.service", named("b.service")}};
  SnapshotText kept;
  const struct {
    const char* what;
    std::function<void()> act;
    bool written;
  } steps[] = {
      {"the first write", [] {}, true},
      {"nothing changed", [] {}, false},
      {"a service changed", [&] { s["a.service"].ServiceStatus = "stopped"; }, true},
      {"a service vanished", [&] { s.erase("b.service"); }, true},
      {"nothing changed again", [] {}, false},
      {"the file removed", [&] { std::filesystem::remove(path); }, true},
      {"the file replaced by a copy",
       [&] {
         std::filesystem::copy_file(path, dir / "copy");
         std::filesystem::rename(dir / "copy", path);
       },
       true},
      {"the file appended to", [&] { std::ofstream(path, std::ios::app) << " "; }, true},
      {"another write of the process there", [&] { dumpSnapshotIntoFile("t", path, std::nullopt); },
       true},
      {"nothing changed at last", [] {}, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    const fileState before = stateOf(path);
    ASSERT_TRUE(dumpSnapshotIntoFile("t", path, s, kept));
    const fileState after = stateOf(path);
    EXPECT_EQ(after.content, common::json::Marshal(s));
    EXPECT_EQ(after.inode != before.inode, step.written);
    EXPECT_TRUE(SnapshotFileIsAsWritten(path));
  }
  EXPECT_FALSE(log.Contains("Unable"));
}

// A write that failed leaves the text to be written at the next call, also when nothing changed
// in between.
TEST(SnapshotText, AFailedWriteIsWrittenAgainAtTheNextCall) {
  support::TempDir dir;
  support::LogCapture log;
  const std::string sub = dir / "sub";
  const std::string path = sub + "/service_snapshot.json";
  ServiceSnapshot s{{"a.service", named("a.service")}};
  SnapshotText kept;
  EXPECT_FALSE(dumpSnapshotIntoFile("t", path, s, kept));  // no directory yet
  EXPECT_TRUE(log.Contains("Unable to dump snapshot into file"));
  std::filesystem::create_directory(sub);
  ASSERT_TRUE(dumpSnapshotIntoFile("t", path, s, kept));
  EXPECT_EQ(support::ReadFile(path), common::json::Marshal(s));
}

}  // namespace
}  // namespace events::service
