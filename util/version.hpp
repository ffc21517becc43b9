#pragma once

namespace vesk {

// The release every program of this build reports.
inline constexpr const char* version = "1.14.2";

}  // namespace vesk
