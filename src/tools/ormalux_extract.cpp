// ormalux-extract FILE: reads one document and writes its text to standard
// output (status 0) or its error text (status 1). The program starts it for
// every document it indexes, so that a hostile file meets these limits, not
// the program: they are set before the file is opened.
#include <sys/resource.h>

#include <cstdio>

#include "services/document_readers/extractor.h"
#include "services/document_readers/limits.h"

namespace dr = ormalux::services::document_readers;

// AddressSanitizer reserves terabytes of address space for its shadow memory,
// so under an address-space cap its first allocation would fail: a sanitizer
// build of the extractor keeps the CPU and core limits only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCapAddressSpace = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kCapAddressSpace = false;
#else
constexpr bool kCapAddressSpace = true;
#endif
#else
constexpr bool kCapAddressSpace = true;
#endif

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ormalux-extract FILE\n");
        return 2;
    }
    const rlimit as{dr::kExtractorAddressSpaceBytes, dr::kExtractorAddressSpaceBytes};
    const rlimit data{dr::kExtractorDataBytes, dr::kExtractorDataBytes};
    // SIGXCPU at the soft limit, SIGKILL a second later should it be caught.
    const rlimit cpu{dr::kExtractorCpuSeconds, dr::kExtractorCpuSeconds + 1};
    const rlimit core{0, 0};
    if ((kCapAddressSpace && (setrlimit(RLIMIT_AS, &as) != 0 || setrlimit(RLIMIT_DATA, &data) != 0)) ||
        setrlimit(RLIMIT_CPU, &cpu) != 0 || setrlimit(RLIMIT_CORE, &core) != 0) {
        std::printf("Extraction failed: the extractor could not limit itself");
        return 1;
    }
    return dr::extractor_main(argv[1]);
}
