// Field tables of the update settings and the cluster preferences.

#include "wire/records/update_settings.hpp"

#include "wire/engine.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE(RemoteUpdateSettings, "RemoteUpdateSettings",
                   field<&RemoteUpdateSettings::manifest_url>("manifest_url", optional_defaulted),
                   field<&RemoteUpdateSettings::channel>("channel", defaulted),
                   field<&RemoteUpdateSettings::token>("token", optional_defaulted, flag::credential),
                   field<&RemoteUpdateSettings::auto_check>("auto_check", defaulted),
                   field<&RemoteUpdateSettings::interval_secs>("interval_secs", defaulted));

VESK_WIRE_DESCRIBE(ClusterPreferences, "ClusterPreferences",
                   field<&ClusterPreferences::values>("values", defaulted),
                   field<&ClusterPreferences::updated_at>("updated_at", defaulted));

VESK_WIRE_DEFINE(vesk::wire::RemoteUpdateSettings);
VESK_WIRE_DEFINE(vesk::wire::ClusterPreferences);
