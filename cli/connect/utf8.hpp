#pragma once
// Text from outside (frames, paths, program output) made valid UTF-8.

#include "util/utf8_lossy.hpp"

namespace vesk::connect {

using vesk::utf8_lossy;

}  // namespace vesk::connect
