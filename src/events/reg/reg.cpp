#include "events/reg/reg.h"

namespace events::reg {

// Never destroyed: the hourly re-initialisation may still run while the process exits.
model::RegKeys& WatchedKeys() {
  static model::RegKeys* const keys = new model::RegKeys();
  return *keys;
}

model::RegKeys& MissedKeys() {
  static model::RegKeys* const keys = new model::RegKeys();
  return *keys;
}

std::array<model::RegKeys*, 2> AllKeys() { return {&WatchedKeys(), &MissedKeys()}; }

}  // namespace events::reg
