#pragma once
// `vesk update`: this `vesk` and the installed `veskd` replaced by the
// builds a remote update manifest names for this platform. Both downloads
// are checked against the manifest's SHA-256 and both new programs must run
// before anything is replaced; a failure leaves the old programs in place.

#include "cli/tree/cli.hpp"
#include "util/error.hpp"

namespace vesk::cli {

Status run_self_update(const cmd::Update& options);

}  // namespace vesk::cli
