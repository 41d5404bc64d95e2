#include "common/errors/eof.h"

namespace common::errors {

const Error& ErrEOF() {
  static const Error eof = New("EOF");
  return eof;
}

}  // namespace common::errors
