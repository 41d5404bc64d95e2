/*
 * Builds each error once, on first use, so that comparing by identity works.
 */
#include "common/json/json.h"

namespace common::json {

errors::Error ErrEOF() {
  static const errors::Error err = errors::New("EOF");
  return err;
}

errors::Error ErrUnexpectedEOF() {
  static const errors::Error err = errors::New("unexpected EOF");
  return err;
}

}  // namespace common::json
