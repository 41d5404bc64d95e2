/* The lean C scan of the process table, built into the process snapshot benchmark so that both
 * are measured in the same run; its own main is renamed out of the way. */
#define main proc_scan_limit_main
#include PROC_SCAN_LIMIT_SOURCE
#undef main

#include <stddef.h>

/* One scan of root in the given layout (1: open and close each process directory, then paths
 * below the root; 2: one directory descriptor per process); returns the processes kept, or -1. */
long proc_scan_reference(const char *root, int mode) {
  scan_stats st;
  if (one_scan(root, mode, &st, 0) != 0) return -1;
  return (long)st.kept;
}
