/*
 * Gives truncated input one shared error, built on the first call.
 */
#include "common/json/json.h"

namespace common::json {

errors::Error ErrUnexpectedEOF() {
  static const errors::Error err = errors::New("unexpected EOF");
  return err;
}

}  // namespace common::json
