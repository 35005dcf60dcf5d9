// POSIX backend: error texts from strerror.
#include <cstring>

#include "platform/error.h"

namespace platform {

std::string ErrorText(Error error) {
  if (error.code == Error::FileInUse) return "the file is in use by another process";
  return std::strerror(error.code);
}

}  // namespace platform
