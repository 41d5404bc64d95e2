// The case mappings behind case.h (generated data in case_table.cpp).
#pragma once

#include <cstddef>

namespace common::unicase::detail {

struct CaseEntry {
  char32_t rune;
  char32_t fold;   // the smallest character of the rune's class under simple case folding
  char32_t upper;  // its simple uppercase mapping
};

// Sorted by rune; only characters with a case mapping are listed.
extern const CaseEntry kCaseTable[];
extern const size_t kCaseTableSize;

}  // namespace common::unicase::detail
