#include "wire/records/model_info.hpp"

#include "wire/engine.hpp"

using R = vesk::wire::ModelInfo;
using namespace vesk::wire;

VESK_WIRE_DESCRIBE(R, "ModelInfo",
                   field<&R::provider>("provider"),
                   field<&R::id>("id"),
                   field<&R::label>("label"),
                   field<&R::tier>("tier"),
                   field<&R::context_window>("context_window", optional_defaulted),
                   field<&R::source>("source"),
                   field<&R::recommended>("recommended", defaulted));

VESK_WIRE_DEFINE(vesk::wire::ModelInfo);
