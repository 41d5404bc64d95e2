#include "common/exception/symbolize.h"

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/env/runner.h"
#include "common/sync/clock.h"
#include "common/sync/context.h"
#include "common/sync/time_limits.h"

namespace common::exception {
namespace {

constexpr char kResolverName[] = "frame-resolver";
// Enough for every call site that ever makes an error in a long run; past it the table starts
// again rather than grow without bound.
constexpr std::size_t kMaxKept = 4096;

// The path of this process's program; without the " (deleted)" the kernel adds once the file was
// replaced, since the resolver installed beside it is then the new one.
std::string ownProgram() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<std::size_t>(n));
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return path;
}

std::string defaultResolver() {
  const std::string program = ownProgram();
  const std::string dir = program.substr(0, program.rfind('/') + 1);
  if (dir.empty()) return "";
  for (std::string candidate :
       {dir + kResolverName,
        dir + "../libexec/" FRAME_RESOLVER_PACKAGE "/" + std::string(kResolverName)}) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string hex(std::uintptr_t v) {
  char text[2 + 2 * sizeof v + 1];
  std::snprintf(text, sizeof text, "%" PRIxPTR, v);
  return text;
}

// Where the code at pc is: " (MODULE+0xOFFSET, build id HEX)", or "" when no loaded module holds
// it. The offset is that of the call (one byte before the return address).
std::string locationOf(const void* pc) {
  struct search {
    std::uintptr_t pc;
    std::string found;
  } s{reinterpret_cast<std::uintptr_t>(pc) - 1, ""};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) -> int {
        auto& s = *static_cast<search*>(data);
        bool holds = false;
        std::string buildId;
        for (int i = 0; i < info->dlpi_phnum; i++) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
          if (ph.p_type == PT_LOAD && s.pc >= start && s.pc - start < ph.p_memsz) holds = true;
          if (ph.p_type != PT_NOTE) continue;
          // Notes: a header, the name and the descriptor, each padded to four bytes.
          const auto* at = reinterpret_cast<const unsigned char*>(start);
          for (std::size_t off = 0; off + sizeof(ElfW(Nhdr)) <= ph.p_memsz;) {
            ElfW(Nhdr) note;
            std::memcpy(&note, at + off, sizeof note);
            const std::size_t name = off + sizeof note;
            const std::size_t desc = name + ((note.n_namesz + 3) & ~3u);
            off = desc + ((note.n_descsz + 3) & ~3u);
            if (off > ph.p_memsz) break;
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                std::memcmp(at + name, "GNU", 4) == 0) {
              static constexpr char digits[] = "0123456789abcdef";
              for (std::size_t b = 0; b < note.n_descsz; b++) {
                buildId += digits[at[desc + b] >> 4];
                buildId += digits[at[desc + b] & 15];
              }
            }
          }
        }
        if (!holds) return 0;
        std::string module = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (module.empty()) module = ownProgram();
        module = module.substr(module.rfind('/') + 1);
        s.found = " (" + (module.empty() ? std::string("?") : module) + "+0x" +
                  hex(s.pc - info->dlpi_addr) +
                  (buildId.empty() ? std::string() : ", build id " + buildId) + ")";
        return 1;
      },
      &s);
  return s.found;
}

// Frames from the resolver's output; nullopt unless it holds exactly n well-formed frames.
std::optional<std::vector<Frame>> parseFrames(const std::string& out, std::size_t n) {
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\0', at);
    if (end == std::string::npos) return std::nullopt;
    fields.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() != 3 * n) return std::nullopt;
  std::vector<Frame> frames;
  for (std::size_t i = 0; i < fields.size(); i += 3) {
    int line = 0;
    const std::string& text = fields[i + 2];
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), line);
    if (ec != std::errc() || end != text.data() + text.size() || fields[i].empty() ||
        fields[i + 1].empty()) {
      return std::nullopt;
    }
    frames.push_back({fields[i], fields[i + 1], line});
  }
  return frames;
}

std::optional<std::vector<Frame>> runResolver(const sync::Context& ctx, const std::string& program,
                                              const std::vector<const void*>& pcs,
                                              std::chrono::nanoseconds limit) {
  if (program.empty()) return std::nullopt;
  std::vector<std::string> args = {std::to_string(::getpid())};
  for (const void* pc : pcs) args.push_back(hex(reinterpret_cast<std::uintptr_t>(pc)));
  env::RunLimits limits;
  limits.Deadline = sync::DeadlineAfter(limit);
  limits.OutputLimit = 64 * 1024 * pcs.size();
  env::RunResult run = env::ProcessRunner()->Run(ctx, limits, program, args);
  if (run.Err) return std::nullopt;
  return parseFrames(run.Stdout, pcs.size());
}

// A frame whose function or file is unknown, followed by where its code is.
Frame located(const void* pc, Frame f) {
  if (f.File == "unknown" || f.Function == "unknown") f.Function += locationOf(pc);
  return f;
}

// One resolution at a time: a storm of error answers with new addresses runs one child after
// another, not dozens. The lock guards the table only and is never held while a child runs; whoever
// finds a run going waits for its turn within its own limit and cancellation, then resolves what
// the run before it left unresolved. Made on first use, so that a static initialiser elsewhere may
// already choose the resolver.
struct frameTable {
  std::mutex mu;
  std::condition_variable turnEnded;
  bool running = false;
  std::optional<std::string> resolver;
  std::uint64_t generation = 0;  // counts the resolvers chosen
  std::unordered_map<const void*, Frame> kept;
};
frameTable& table() {
  static frameTable t;
  return t;
}

std::vector<const void*> notKept(const frameTable& t, const std::vector<const void*>& pcs) {
  std::vector<const void*> missing;
  for (const void* pc : pcs) {
    if (!t.kept.contains(pc) && std::find(missing.begin(), missing.end(), pc) == missing.end())
      missing.push_back(pc);
  }
  return missing;
}

}  // namespace

std::vector<Frame> Symbolize(const std::vector<const void*>& pcs) {
  return Symbolize(sync::Background(), pcs);
}

std::vector<Frame> Symbolize(const sync::Context& ctx, const std::vector<const void*>& pcs) {
  auto& t = table();
  const auto deadline = sync::KernelDeadlineAfter(sync::Limits().StackResolution);
  const sync::Registration wake = sync::WakeOnCancel(ctx, t.mu, t.turnEnded);
  std::unique_lock lock(t.mu);
  t.turnEnded.wait_until(lock, deadline,
                         [&] { return !t.running || ctx.Cancelled() || notKept(t, pcs).empty(); });
  // What is kept is taken now: the table may be cleared while the lock is free.
  const std::vector<const void*> missing = notKept(t, pcs);
  std::vector<std::optional<Frame>> frames;
  frames.reserve(pcs.size());
  for (const void* pc : pcs) {
    auto it = t.kept.find(pc);
    frames.push_back(it != t.kept.end() ? std::optional(it->second) : std::nullopt);
  }
  std::optional<std::vector<Frame>> resolved;
  std::optional<std::uint64_t> ranFor;  // the resolver chosen when the run started
  if (!missing.empty() && !t.running && !ctx.Cancelled()) {
    t.running = true;
    ranFor = t.generation;
    const std::string program = t.resolver ? *t.resolver : defaultResolver();
    lock.unlock();
    // The turn's wait above is a condition variable's, on the kernel's clock; the child's is a
    // timer's, on the timers' clock: the same time left on each.
    resolved = runResolver(ctx, program, missing, deadline - std::chrono::steady_clock::now());
    lock.lock();
    t.running = false;
    t.turnEnded.notify_all();
  }
  lock.unlock();
  std::unordered_map<const void*, Frame> fresh;
  for (std::size_t i = 0; i < missing.size(); i++) {
    fresh.emplace(missing[i],
                  located(missing[i], resolved ? (*resolved)[i] : Frame{"unknown", "unknown", 0}));
  }
  std::vector<Frame> out;
  out.reserve(pcs.size());
  for (std::size_t i = 0; i < pcs.size(); i++)
    out.push_back(frames[i] ? std::move(*frames[i]) : fresh.at(pcs[i]));
  // A failed run, or none in time, is tried again next time; what a run that worked could not
  // name stays so. A resolver chosen while one ran forgot the table, and what the old one gave is
  // not kept.
  lock.lock();
  if (resolved && ranFor == t.generation) {
    if (t.kept.size() + fresh.size() > kMaxKept) t.kept.clear();
    for (auto& [pc, f] : fresh) t.kept.insert_or_assign(pc, std::move(f));
  }
  return out;
}

void UseFrameResolver(std::string path) {
  auto& t = table();
  std::lock_guard lock(t.mu);
  t.resolver = std::move(path);
  t.kept.clear();
  t.generation++;
}

}  // namespace common::exception
