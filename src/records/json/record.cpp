#include "records/json/record.h"

namespace ormalux::json {

// A run of decimal digits taken directly from the text: a fraction or an
// exponent is left for the surrounding syntax to refuse.
bool Codec<unsigned __int128>::read(TextSource& src, unsigned __int128& out) {
    Lexer& lx = src.lexer();
    int c = lx.peek();
    if (c == -1) return lx.fail_peek(Syntax::EofValue);
    if (c == '-') return lx.fail_peek(Syntax::NumberOutOfRange);
    std::string_view rest = lx.text().substr(lx.offset());
    if (c < '0' || c > '9') {
        lx.bump();
        return lx.fail(Syntax::InvalidNumber);
    }
    size_t n = 1;
    if (c == '0') {
        if (rest.size() > 1 && rest[1] >= '0' && rest[1] <= '9') {
            lx.bump();
            return lx.fail_peek(Syntax::InvalidNumber);
        }
    } else {
        while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    }
    constexpr unsigned __int128 kMax = ~static_cast<unsigned __int128>(0);
    unsigned __int128 v = 0;
    bool overflow = false;
    for (size_t i = 0; i < n; ++i) {
        unsigned d = static_cast<unsigned>(rest[i] - '0');
        if (v > (kMax - d) / 10) overflow = true;
        v = v * 10 + d;
    }
    for (size_t i = 0; i < n; ++i) lx.bump();
    if (overflow) return lx.fail(Syntax::NumberOutOfRange);
    out = v;
    return true;
}

}  // namespace ormalux::json
