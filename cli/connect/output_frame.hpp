#pragma once
// The binary frame of session output lives in util/ (the app reads it too).
#include "util/output_frame.hpp"

namespace vesk::connect {
using vesk::decode_output_frame;
using vesk::output_frame_header_bytes;
using vesk::OutputFrame;
}  // namespace vesk::connect
