// toml++'s implementation, compiled once for the whole build (every other
// translation unit sees only its declarations).
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
