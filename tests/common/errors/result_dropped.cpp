// Compiled, not run: the build checks that a result dropped unread is a warning (DROP_RESULT) and
// that reading it or passing it to Drop is not.
#include "common/errors/result.h"

namespace {

common::errors::Result<int> produce() { return {1, nullptr}; }

}  // namespace

int main() {
#ifdef DROP_RESULT
  produce();
#endif
  common::errors::Drop(produce());  // only here to show that Drop takes it without a warning
  auto [v, err] = produce();
  return err ? 1 : v - 1;
}
