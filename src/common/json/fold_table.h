// The case-folding classes behind EqualFold (generated data in fold_table.cpp).
#pragma once

#include <cstddef>

namespace common::json::detail {

struct FoldEntry {
  char32_t rune;
  char32_t smallest;  // the smallest character of the rune's class
};

// Sorted by rune; only characters with case-insensitive equivalents are listed.
extern const FoldEntry kFoldTable[];
extern const size_t kFoldTableSize;

}  // namespace common::json::detail
