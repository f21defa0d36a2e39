/*
 * Fills a string with bytes from OpenSSL's RAND_bytes, where an answer other than 1 becomes an
 * error.
 */
#include "util/random.h"

#include <openssl/rand.h>

namespace ormalux {

Result<std::string> random_bytes(size_t n) {
    std::string bytes(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
        return err("the system random source failed");
    }
    return bytes;
}

}  // namespace ormalux
