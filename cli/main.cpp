#include "cli/runner.hpp"

int main(int argc, char** argv) { return vesk::cli::run(argc, argv); }
