// Writes the front end's event-name module: `vesk_app_events_ts PATH`, or
// `vesk_app_events_ts --check PATH` (exit 1 when PATH is not up to date).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "app/core/events_ts.hpp"

int main(int argc, char** argv) {
    bool check = argc == 3 && std::string(argv[1]) == "--check";
    if (argc != 2 && !check) {
        std::cerr << "usage: vesk_app_events_ts [--check] PATH\n";
        return 2;
    }
    std::string path = argv[argc - 1];
    std::string wanted = vesk::app::events_typescript();
    if (check) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream have;
        have << in.rdbuf();
        if (!in || have.str() != wanted) {
            std::cerr << path << " is out of date with app/core/events.hpp; "
                      << "regenerate it with: cmake --build build --target app_events_ts\n";
            return 1;
        }
        return 0;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << wanted;
    if (!out.flush()) {
        std::cerr << "cannot write " << path << "\n";
        return 1;
    }
    return 0;
}
