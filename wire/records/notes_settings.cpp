// Field tables of the notes and model-provider settings.

#include "wire/records/notes_settings.hpp"

#include "wire/engine.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE(NotesSettings, "NotesSettings",
                   field<&NotesSettings::configured>("configured"),
                   field<&NotesSettings::enabled>("enabled"),
                   field<&NotesSettings::local_dir>("local_dir", optional),
                   field<&NotesSettings::user>("user", optional_defaulted),
                   field<&NotesSettings::resolved_dir>("resolved_dir"),
                   field<&NotesSettings::bucket>("bucket", optional),
                   field<&NotesSettings::endpoint>("endpoint", optional),
                   field<&NotesSettings::region>("region", optional),
                   field<&NotesSettings::access_key_set>("access_key_set"),
                   field<&NotesSettings::secret_key_set>("secret_key_set"),
                   field<&NotesSettings::sync_interval_secs>("sync_interval_secs"),
                   field<&NotesSettings::sync_enabled>("sync_enabled"));

VESK_WIRE_DESCRIBE(OpenRouterSettings, "OpenRouterSettings",
                   field<&OpenRouterSettings::api_key_set>("api_key_set"),
                   field<&OpenRouterSettings::api_key_source>("api_key_source", optional_defaulted));

VESK_WIRE_DEFINE(vesk::wire::NotesSettings);
VESK_WIRE_DEFINE(vesk::wire::OpenRouterSettings);
