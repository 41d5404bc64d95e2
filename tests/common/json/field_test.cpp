#include "common/json/field.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace common::json {
namespace {

struct Inner {
  int32_t A = 0;
  static constexpr auto Fields() { return std::make_tuple(Field{"A", "a", &Inner::A}); }
};

// Every kind of member a record has: texts, flags, numbers, lists, maps, records.
struct Complete {
  std::string Text;
  bool Flag = false;
  uint64_t Count = 0;
  std::vector<std::string> List;
  std::map<std::string, int32_t> Map;
  Inner Nested;
  static constexpr auto Fields() {
    return std::make_tuple(
        Field{"Text", "text", &Complete::Text}, Field{"Flag", "flag", &Complete::Flag},
        Field{"Count", "count", &Complete::Count}, Field{"List", "list", &Complete::List},
        Field{"Map", "map", &Complete::Map}, Field{"Nested", "nested", &Complete::Nested});
  }
};

// A member added later, its field forgotten.
struct Forgotten {
  std::string Text;
  std::string Added;
  static constexpr auto Fields() {
    return std::make_tuple(Field{"Text", "text", &Forgotten::Text});
  }
};

TEST(FieldsCoverEveryMember, CountsMembersOfEveryKind) {
  static_assert(FieldsCoverEveryMember<Inner>());
  static_assert(FieldsCoverEveryMember<Complete>());
  static_assert(!FieldsCoverEveryMember<Forgotten>());
}

}  // namespace
}  // namespace common::json
