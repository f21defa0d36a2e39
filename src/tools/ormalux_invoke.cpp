// Runs one command of the core headlessly: ormalux-invoke [--data-dir D] [--timeout S] COMMAND [ARGS_JSON]
#include <cstdio>

int main(int argc, char** argv) {
    std::fputs("usage: ormalux-invoke [--data-dir D] [--timeout S] COMMAND [ARGS_JSON]\n", stderr);
    return 2;
}
