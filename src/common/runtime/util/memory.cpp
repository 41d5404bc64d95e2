/*
 * Gives memory back in two ways: trimming the allocator's heap on request, and paging out the
 * program's own non-writable segments once per process. The second is driven by StartupPart
 * objects, counted in parts under partsMu: the End that brings the count to zero releases the
 * pages if the two-minute mark is still ahead.
 */
#include "common/runtime/util/memory.h"

#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace common::runtime::util {
namespace {

// MADV_PAGEOUT, for C libraries older than the kernels that know it.
constexpr int kPageOut = 21;

const auto processStart = std::chrono::steady_clock::now();
constexpr auto kStartup = std::chrono::minutes(2);

std::atomic<bool> released{false};

// The parts of start-up running.
std::mutex partsMu;
int parts = 0;

}  // namespace

void ReturnFreedMemory() { ::malloc_trim(0); }

void ReleaseStartupPages() {
  // The exchange lets exactly one caller through, even when several threads arrive together.
  if (released.exchange(true)) return;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) -> int {
        // The program itself comes first, under an empty name.
        const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        for (int i = 0; i < info->dlpi_phnum; i++) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          // Writable segments hold the program's data, the relocated part included.
          if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0) continue;
          // madvise needs a page-aligned start, so it is rounded down: with 4096-byte pages
          // 0x401234 becomes 0x401000.
          const std::uintptr_t start = (info->dlpi_addr + ph.p_vaddr) & ~(page - 1);
          const std::uintptr_t end = info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
          ::madvise(reinterpret_cast<void*>(start), end - start, kPageOut);
        }
        // A nonzero result stops the iteration after the first object, leaving shared libraries
        // alone.
        return 1;
      },
      nullptr);
}

bool StartupPagesReleased() { return released.load(); }

StartupPart StartupPart::Begin() {
  std::lock_guard lock(partsMu);
  parts++;
  StartupPart part;
  part.held_ = true;
  return part;
}

StartupPart::StartupPart(StartupPart&& other) noexcept : held_(other.held_) { other.held_ = false; }

StartupPart& StartupPart::operator=(StartupPart&& other) noexcept {
  if (this != &other) {
    // A part already held is given up first, or its count would never drop. If other holds one
    // too, the count stays above zero and nothing is released here.
    End();
    held_ = other.held_;
    other.held_ = false;
  }
  return *this;
}

void StartupPart::End() {
  if (!held_) return;
  // Cleared before counting down, so a second End or the destructor cannot count the same part
  // twice.
  held_ = false;
  {
    std::lock_guard lock(partsMu);
    if (--parts > 0) return;
  }
  if (TimeToStartupMark() > std::chrono::nanoseconds::zero()) ReleaseStartupPages();
}

std::chrono::nanoseconds TimeToStartupMark() {
  const auto left = kStartup - (std::chrono::steady_clock::now() - processStart);
  return left > std::chrono::nanoseconds::zero() ? left : std::chrono::nanoseconds::zero();
}

}  // namespace common::runtime::util
