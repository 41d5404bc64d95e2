// What a listing with the watch's help takes from the last one: the files of a clean directory
// as they were, without a stat, but for the ones whose changes its events need not show.
#include "events/service/unit_file_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace events::service {
namespace {

// Lists the files through cache, a read giving each file's content as its ExecStart; the reads
// are counted per file.
struct Listing {
  UnitFileCache cache{std::chrono::nanoseconds(0)};  // every file settled at once

  std::map<std::string, std::string> Run(const std::vector<std::string>& files,
                                         const CleanDirectories* clean,
                                         std::map<std::string, int>& reads) {
    std::map<std::string, std::string> values;
    cache.Begin(clean);
    for (const auto& file : files) {
      auto v = cache.Get(file, [&]() -> std::optional<UnitFileValues> {
        ++reads[file];
        UnitFileValues v;
        v.execStart = support::ReadFile(file).value_or("");
        return v;
      });
      values[file] = v ? v->execStart : "(none)";
    }
    cache.End();
    return values;
  }
};

TEST(UnitFileCache, AFileOfACleanDirectoryKeepsItsValuesUnlessItIsALinkOrHasOtherNames) {
  support::TempDir roots, outside;
  const std::string dir = roots / "system";
  const std::string plain = roots.Write("system/plain.service", "1");
  const std::string linked = dir + "/linked.service";
  std::filesystem::create_symlink(outside.Write("target.service", "1"), linked);
  const std::string hard = roots.Write("system/hard.service", "1");
  std::filesystem::create_hard_link(hard, outside / "other-name.service");
  const std::vector<std::string> files{hard, linked, plain};

  const struct {
    const char* what;
    bool clean;  // the directory clean at the second listing
    // what the second listing gives, after every file was given the content "22"
    const char *hard, *linked, *plain;
  } cases[] = {
      {"clean: only the plain file is taken as it was", true, "22", "22", "1"},
      {"not clean: every file stat'ed", false, "22", "22", "22"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& file : {hard, plain}) roots.Write(file.substr(roots.Path().size() + 1), "1");
    outside.Write("target.service", "1");
    Listing listing;
    std::map<std::string, int> reads;
    const auto first = listing.Run(files, nullptr, reads);
    EXPECT_EQ(first.at(plain), "1");
    // Written through the other names, which the watch of the directory would not tell of, and
    // the plain file (whose events are the watch's business, not the cache's). Another size: a
    // stat within the same tick of the clock tells it apart all the same.
    outside.Write("target.service", "22");
    outside.Write("other-name.service", "22");
    roots.Write("system/plain.service", "22");
    CleanDirectories clean;
    if (c.clean) clean.Reset(std::vector<std::string>{dir});
    const auto second = listing.Run(files, &clean, reads);
    EXPECT_EQ(second.at(hard), c.hard);
    EXPECT_EQ(second.at(linked), c.linked);
    EXPECT_EQ(second.at(plain), c.plain);
    // With nothing clean the changed file is read again, and the next listing keeps it.
    CleanDirectories none;
    EXPECT_EQ(listing.Run(files, &none, reads).at(plain), "22");
    EXPECT_EQ(reads[plain], 2) << "read at the first listing and once after";
  }
}

// The walk before a listing reads a clean directory's names no more; a directory not clean, or
// one whose parent is not, is read.
TEST(UnitFileCache, AWalkWithCleanDirectoriesTakesTheirNamesFromTheLastOne) {
  support::TempDir roots;
  const std::string dir = roots / "system", sub = dir + "/x.wants";
  const std::string a = roots.Write("system/a.service", ""),
                    b = roots.Write("system/x.wants/b.service", "");
  const std::vector<std::string> rootList{dir};
  UnitFileCache cache;
  CleanDirectories none;
  EXPECT_EQ(cache.Walk(rootList, &none), (std::vector<std::string>{a, b}));
  const std::string c = roots.Write("system/c.service", ""),
                    d = roots.Write("system/x.wants/d.service", "");

  const struct {
    const char* what;
    std::vector<std::string> clean, files;
  } cases[] = {
      {"both clean", {dir, sub}, {a, b}},
      {"the subdirectory not clean", {dir}, {a, b, d}},
      {"the top not clean", {sub}, {a, c, b}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    UnitFileCache fresh;
    EXPECT_EQ(fresh.Walk(rootList, &none).size(), 4u);
    // As the walk before the new files had it.
    std::filesystem::rename(c, c + ".away");
    std::filesystem::rename(d, d + ".away");
    fresh.Walk(rootList, &none);
    std::filesystem::rename(c + ".away", c);
    std::filesystem::rename(d + ".away", d);
    CleanDirectories clean;
    clean.Reset(k.clean);
    EXPECT_EQ(fresh.Walk(rootList, &clean), k.files);
    EXPECT_EQ(fresh.Walk(rootList, nullptr), (std::vector<std::string>{a, c, b, d}));
  }
}

}  // namespace
}  // namespace events::service
