/*
 * Looks up the text with the GNU strerror_r, whose returned pointer need not be buf, and lowers an
 * initial ASCII capital.
 */
#include "common/runtime/util/errno_text.h"

#include <cstring>

namespace common::runtime::util {

std::string ErrnoText(int err) {
  char buf[256];
  std::string text = ::strerror_r(err, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace common::runtime::util
