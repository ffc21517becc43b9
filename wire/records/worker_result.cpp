#include "wire/records/worker_result.hpp"

#include "wire/engine.hpp"

using R = vesk::wire::WorkerResult;
using namespace vesk::wire;

VESK_WIRE_DESCRIBE(R, "WorkerResult",
                   field<&R::success>("success", optional_defaulted),
                   field<&R::result>("result", optional_defaulted),
                   field<&R::reported_at>("reported_at"),
                   field<&R::reported_via>("reported_via", defaulted));

VESK_WIRE_DEFINE(vesk::wire::WorkerResult);
