#include "events/software/listing_reuse.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

#include "common/env/look_path.h"

namespace events::software {
// Named rather than anonymous: ListingReuse::state, which has external linkage, holds a
// fingerprint.
namespace reuse_detail {

// A directory with more entries than this is not fingerprinted (and nothing is reused).
constexpr std::size_t kMaxEntries = 4096;

int64_t nanos(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// One file as stat sees it, or its absence.
struct identity {
  std::string path;
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  mode_t mode = 0;
  int64_t mtime = 0;
  int64_t ctime = 0;
  bool operator==(const identity&) const = default;
};

// What a read-only query changes in a file of a package database, so that the fingerprint leaves
// it out while every write that an install, removal or upgrade makes still counts.
enum class reads { nothing, changeTime, everything };

reads whatReadsChange(std::string_view name) {
  // rpm on sqlite: every query maps the write-ahead log's index and writes it (its modification
  // time moves), and gives the log itself to its owner again (its change time moves). A write
  // goes into the log (size, modification time) or, checkpointed, into rpmdb.sqlite.
  if (name == "rpmdb.sqlite-shm") return reads::everything;
  if (name == "rpmdb.sqlite-wal") return reads::changeTime;
  // Berkeley DB (rpm before 4.16): __db.001, __db.002, ... are the environment's shared regions
  // (locks, buffer pool), written by every reader; the packages live in Packages and its indexes.
  if (name.size() > 5 && name.starts_with("__db.") &&
      name.find_first_not_of("0123456789", 5) == std::string_view::npos)
    return reads::everything;
  // ndb (SLES): readers only lock, which changes no file; Packages.db and Index.db count whole.
  return reads::nothing;
}

struct fingerprint {
  bool usable = true;
  std::string searchPath;  // through which the programs (and bash's own) are found
  std::vector<identity> items;
  int64_t newest = INT64_MIN;  // the latest modification or change time among the items
  int64_t takenAt = 0;         // wall clock before the first stat

  bool sameSources(const fingerprint& o) const {
    return usable && o.usable && searchPath == o.searchPath && items == o.items;
  }

  // Adds path (following links); false when it cannot be told whether it is there. Without
  // withChangeTime the change time is left out: a reader changes it.
  bool add(const std::string& path, struct stat* out = nullptr, bool withChangeTime = true) {
    identity id;
    id.path = path;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return usable = false;
      items.push_back(std::move(id));
      return true;
    }
    id.present = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mode = st.st_mode;
    id.mtime = nanos(st.st_mtim);
    if (withChangeTime) id.ctime = nanos(st.st_ctim);
    newest = std::max({newest, id.mtime, id.ctime});
    items.push_back(std::move(id));
    if (out != nullptr) *out = st;
    return true;
  }

  // Adds path and, for a directory, each of its entries in name order.
  void addSource(const std::string& path) {
    struct stat st {};
    st.st_mode = 0;
    if (!add(path, &st) || !S_ISDIR(st.st_mode)) return;
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) {
      usable = false;
      return;
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      std::string_view name(e->d_name);
      if (name != "." && name != "..") names.emplace_back(name);
      errno = 0;
    }
    const bool failed = errno != 0;
    ::closedir(d);
    if (failed || names.size() > kMaxEntries) {
      usable = false;
      return;
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      const reads r = whatReadsChange(name);
      if (r == reads::everything) continue;
      if (!add(path + "/" + name, nullptr, r == reads::nothing)) return;
    }
  }

  // Adds the file program runs from; a program outside the trusted directories makes the
  // fingerprint unusable.
  void addProgram(const std::string& program, const std::vector<std::string>& trustedDirs) {
    auto [file, err] = common::env::LookPath(program, searchPath);
    if (err) {
      items.push_back(identity{.path = program});
      return;
    }
    const std::string dir = file.substr(0, file.rfind('/'));
    if (std::find(trustedDirs.begin(), trustedDirs.end(), dir) == trustedDirs.end()) {
      usable = false;
      return;
    }
    add(file);
  }
};

fingerprint take(const ReuseSources& sources) {
  fingerprint fp;
  fp.takenAt = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   sources.time->SystemTime().time_since_epoch())
                   .count();
  // The programs' children (bash's dpkg-query and grep) search the same absolute entries.
  fp.searchPath = common::env::SearchPath();
  for (const auto& program : sources.programs) {
    if (fp.usable) fp.addProgram(program, sources.trustedDirs);
  }
  for (const auto& source : sources.paths) {
    if (fp.usable) fp.addSource(source);
  }
  return fp;
}

std::string commandKey(const std::string& program, const std::vector<std::string>& args) {
  std::string key = program;
  for (const auto& arg : args) {
    key += '\0';
    key += arg;
  }
  return key;
}

// Whether every line of text is the shell's word that a program is not on PATH. Which programs
// PATH holds is part of the fingerprint, so that answer holds as long as the fingerprint does.
bool onlyCommandsNotFound(std::string_view text) {
  if (text.empty()) return false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!line.ends_with(": command not found")) return false;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return true;
}

// Whether r is what the program gives every time for the same files: it ran to its end, and
// either succeeded or is grep finding nothing, also after the shell found no dpkg-query to run
// (every cycle's product check on an rpm system).
bool keepable(const common::env::RunResult& r) {
  if (!r.Err) return true;
  return r.Err->Error() == "exit status 1" && r.Stdout.empty() &&
         (r.Stderr.empty() || onlyCommandsNotFound(r.Stderr));
}

}  // namespace reuse_detail

struct ListingReuse::state {
  std::mutex mu;
  reuse_detail::fingerprint kept;  // what the answers were taken under
  bool keptTrusted = false;        // its times were old enough when taken
  bool replay = false;             // answers may be given again in this collection
  bool record = false;             // answers of this collection may be kept
  uint64_t generation = 0;         // counts Begin() calls, so a late run records nothing
  std::map<std::string, common::env::RunResult> answers;
};

namespace {

class reusingRunner final : public common::env::Runner {
 public:
  reusingRunner(std::shared_ptr<ListingReuse::state> st,
                std::shared_ptr<const common::env::Runner> inner)
      : st_(std::move(st)), inner_(std::move(inner)) {}

  common::env::RunResult Run(const common::sync::Context& ctx, const common::env::RunLimits& limits,
                             const std::string& program,
                             const std::vector<std::string>& args) const override {
    const std::string key = reuse_detail::commandKey(program, args);
    uint64_t generation;
    {
      std::lock_guard lock(st_->mu);
      generation = st_->generation;
      if (st_->replay) {
        auto it = st_->answers.find(key);
        if (it != st_->answers.end()) {
          if (!ctx.Cancelled()) return it->second;
          common::env::RunResult cancelled;
          cancelled.Err = common::env::ErrCancelled();
          return cancelled;
        }
      }
    }
    common::env::RunResult r = inner_->Run(ctx, limits, program, args);
    if (reuse_detail::keepable(r)) {
      std::lock_guard lock(st_->mu);
      if (st_->record && st_->generation == generation) st_->answers[key] = r;
    }
    return r;
  }

 private:
  std::shared_ptr<ListingReuse::state> st_;
  std::shared_ptr<const common::env::Runner> inner_;
};

}  // namespace

std::vector<std::string> ReuseSources::DefaultPaths() {
  std::string admin;
  // Only absolute values reach dpkg-query (see common::env::ChildEnvironment).
  if (const char* dir = std::getenv("DPKG_ADMINDIR"); dir != nullptr && *dir == '/') {
    admin = dir;
  } else {
    const char* root = std::getenv("DPKG_ROOT");
    admin = std::string(root == nullptr || *root != '/' ? "" : root) + "/var/lib/dpkg";
  }
  std::vector<std::string> paths = {admin + "/status",       admin + "/updates",
                                    admin + "/arch",         "/etc/dpkg/dpkg.cfg",
                                    "/etc/dpkg/dpkg.cfg.d",  "/var/lib/rpm",
                                    "/usr/lib/sysimage/rpm", "/etc/rpm",
                                    "/usr/lib/rpm/macros",   "/usr/lib/rpm/macros.d",
                                    "/usr/lib/rpm/rpmrc",    "/etc/rpmrc"};
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    // Debian's rpm keeps its database there (%_dbpath is ~/.rpmdb).
    paths.push_back(std::string(home) + "/.rpmdb");
    paths.push_back(std::string(home) + "/.rpmmacros");
    paths.push_back(std::string(home) + "/.rpmrc");
  }
  return paths;
}

ListingReuse::ListingReuse(ReuseSources sources, std::shared_ptr<const common::env::Runner> runner)
    : sources_(std::move(sources)),
      state_(std::make_shared<state>()),
      runner_(std::make_shared<reusingRunner>(state_, std::move(runner))) {}

ListingReuse::~ListingReuse() = default;

void ListingReuse::Begin() {
  reuse_detail::fingerprint fp = reuse_detail::take(sources_);
  const bool trusted = fp.usable && fp.takenAt - fp.newest > sources_.granularity.count();
  std::lock_guard lock(state_->mu);
  ++state_->generation;
  if (state_->keptTrusted && fp.sameSources(state_->kept)) {
    state_->replay = true;
    state_->record = true;
    return;
  }
  state_->answers.clear();
  state_->replay = false;
  state_->record = fp.usable;
  state_->kept = std::move(fp);
  state_->keptTrusted = trusted;
}

std::shared_ptr<const common::env::Runner> ListingReuse::Runner() const { return runner_; }

}  // namespace events::software
