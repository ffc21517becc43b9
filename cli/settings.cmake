# Connection settings, saved profiles, the local daemon's configuration and
# the local subcommands built on them (profile, version, daemon).
add_library(vesk_cli_settings STATIC
  local_config.cpp output.cpp run/local_daemon.cpp profiles.cpp run/profile.cpp settings.cpp settings_files.cpp)
target_link_libraries(vesk_cli_settings PUBLIC vesk_connect vesk_platform vesk_util PRIVATE vesk_toml)

vesk_add_tests(vesk_cli_settings_tests
  SOURCES tests/profiles_test.cpp tests/local_config_test.cpp tests/settings_test.cpp tests/local_commands_test.cpp
  LIBS vesk_cli_settings vesk_test_support)
