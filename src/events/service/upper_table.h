// The Unicode simple uppercase mappings, sorted by character (generated into upper_table.cpp).
#pragma once

#include <cstddef>

namespace events::service::detail {

struct UpperEntry {
  char32_t from;
  char32_t to;
};

extern const UpperEntry kUpperTable[];
extern const size_t kUpperTableSize;

}  // namespace events::service::detail
