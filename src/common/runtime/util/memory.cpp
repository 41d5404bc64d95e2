#include "common/runtime/util/memory.h"

#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace common::runtime::util {
namespace {

// MADV_PAGEOUT, for C libraries older than the kernels that know it.
constexpr int kPageOut = 21;

const auto processStart = std::chrono::steady_clock::now();
constexpr auto kStartup = std::chrono::minutes(2);

}  // namespace

void ReturnFreedMemory() { ::malloc_trim(0); }

void ReleaseStartupPages() {
  if (std::chrono::steady_clock::now() - processStart > kStartup) return;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) -> int {
        // The program itself comes first, under an empty name.
        const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        for (int i = 0; i < info->dlpi_phnum; i++) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          // Writable segments hold the program's data, the relocated part included.
          if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0) continue;
          const std::uintptr_t start = (info->dlpi_addr + ph.p_vaddr) & ~(page - 1);
          const std::uintptr_t end = info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
          ::madvise(reinterpret_cast<void*>(start), end - start, kPageOut);
        }
        return 1;
      },
      nullptr);
}

}  // namespace common::runtime::util
