#include "wire/records/merge_preview.hpp"

#include "wire/engine.hpp"

using R = vesk::wire::MergePreview;
using namespace vesk::wire;

VESK_WIRE_DESCRIBE(R, "MergePreview",
                   field<&R::worker_session_id>("worker_session_id"),
                   field<&R::name>("name", optional_defaulted),
                   field<&R::branch>("branch"),
                   field<&R::ahead_commits>("ahead_commits", required, flag::usize),
                   field<&R::changed_files>("changed_files", defaulted),
                   field<&R::conflicts>("conflicts", defaulted),
                   field<&R::merged>("merged", defaulted),
                   field<&R::error>("error", optional_defaulted));

VESK_WIRE_DEFINE(vesk::wire::MergePreview);
