#include "daemon/daemon.hpp"

int main(int argc, char** argv) { return vesk::daemon::run(argc, argv); }
