#include "events/disk/disk_count.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "events/disk/testing/sys_tree.h"

namespace events::disk {
namespace {

using testing::SysTree;

TEST(DiskName, Rules) {
  struct Case {
    std::string name;
    bool disk;
  };
  const Case cases[] = {
      {"sda", true},      {"sdaa", true},       {"sd", true},
      {"hda", true},      {"vda", true},        {"fd0", true},
      {"sr0", true},      {"nvme0n1", true},    {"nvme1n12", true},
      {"nvme10n3", true}, {"nvme0c0n1", false}, {"nvme0n1p1", false},
      {"nvme0n", false},  {"nvmen1", false},    {"nvme0n1\n", false},
      {"nvme", false},    {"xnvme0n1", false},  {"nvme\xd9\xa3n1", false},
      {"s", false},       {"", false},          {"loop0", false},
      {"ram0", false},    {"dm-0", false},      {"md127", false},
      {"mmcblk0", false}, {"zram0", false},     {"xvda", false},
      {"Sda", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isDiskName(c.name), c.disk) << "name: " << c.name;
}

TEST(DiskCount, CountsDisksAndTheirPartitions) {
  SysTree sys;
  sys.AddDevice("sda", {"sda1", "sda2"});
  sys.AddDevice("sr0");
  sys.AddDevice("loop0", {"loop0p1"});
  sys.AddDevice("dm-0");
  sys.AddDevice("nvme0n1", {"nvme0n1p1"});
  sys.AddDevice("nvme0c0n1", {"nvme0c0n1p1"});
  sys.AddDevice("s");
  // 3 disks (sda, sr0, nvme0n1) and 3 partitions; attribute entries and non-disks count nothing.
  EXPECT_EQ(countDisksAndPartitions(sys.Block().string()), 6);

  // A partition of an existing disk changes the count though the disks stay the same.
  sys.AddPartition("sda", "sda3");
  EXPECT_EQ(countDisksAndPartitions(sys.Block().string()), 7);
  // A disk without partitions added and another removed leave the count as it was.
  sys.AddDevice("sdb");
  sys.RemoveDevice("sr0");
  EXPECT_EQ(countDisksAndPartitions(sys.Block().string()), 7);
}

TEST(DiskCount, PartitionsAreEntriesPrefixedByTheDiskName) {
  SysTree sys;
  sys.AddDevice("sda", {"sda1", "sdb1", "part1", "sd"});
  sys.AddDevice("sdaa", {"sdaa1"});
  // Under sda only sda1 begins with "sda"; sdaa is a disk of its own with one partition.
  EXPECT_EQ(countDisksAndPartitions(sys.Block().string()), 4);
}

TEST(DiskCount, UnlistableDirectoriesContributeNothing) {
  SysTree sys;
  EXPECT_EQ(countDisksAndPartitions((sys.Root() / "missing").string()), 0);
  EXPECT_EQ(countDisksAndPartitions(sys.Block().string()), 0);

  // A disk entry that is not a directory still counts as a disk, with no partitions.
  std::FILE* f = std::fopen((sys.Block() / "sdz").c_str(), "we");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  sys.AddDevice("sda", {"sda1"});
  EXPECT_EQ(countDisksAndPartitions(sys.Block().string()), 3);

  if (geteuid() != 0) {  // root reads through permissions
    std::filesystem::permissions(sys.Block(), std::filesystem::perms::none);
    EXPECT_EQ(countDisksAndPartitions(sys.Block().string()), 0);
  }
}

TEST(DiskCount, ReadsTheBlockDirectoryBelowTheRoot) {
  SysTree sys;
  sys.AddDevice("vda", {"vda1"});
  auto [count, err] = getNumberOfDisks(sys.Root().string());
  EXPECT_EQ(count, 2);
  EXPECT_EQ(err, nullptr);
}

}  // namespace
}  // namespace events::disk
