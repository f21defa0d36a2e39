#include "lib.h"

int main(int argc, char** argv) { return ormalux::run(argc, argv); }
