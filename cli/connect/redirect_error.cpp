// The redirect error's record form, written by the wire engine like every
// other record, so its diagnostic text follows the same rules.
#include "cli/connect/daemon_connection.hpp"
#include "wire/engine.hpp"

VESK_WIRE_DECLARE(vesk::connect::RedirectError);

using R = vesk::connect::RedirectError;
using namespace vesk::wire;

VESK_WIRE_DESCRIBE(R, "RedirectError", field<&R::leader_address>("leader_address"));

VESK_WIRE_DEFINE(vesk::connect::RedirectError);

namespace vesk::connect {

std::string RedirectError::diagnostic_text() const { return wire::diagnostic_text(*this); }

}  // namespace vesk::connect
