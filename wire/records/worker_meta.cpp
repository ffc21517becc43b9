#include "wire/records/worker_meta.hpp"

#include "wire/engine.hpp"

using R = vesk::wire::WorkerMeta;
using namespace vesk::wire;

VESK_WIRE_DESCRIBE(R, "WorkerMeta",
                   field<&R::name>("name", optional_defaulted),
                   field<&R::branch>("branch", optional_defaulted),
                   field<&R::working_dir>("working_dir", optional_defaulted),
                   field<&R::started_at>("started_at"),
                   field<&R::index>("index", defaulted),
                   field<&R::permission_mode>("permission_mode", defaulted));

VESK_WIRE_DEFINE(vesk::wire::WorkerMeta);
