#pragma once
// Reading a whole value at the lexer (used by the record readers for keys of
// any JSON value and for buffered unions).
#include "records/json/content.h"
#include "records/json/lexer.h"
#include "records/json/value.h"

namespace ormalux::json {

bool read_value_text(Lexer& lx, Value& out);
bool read_content_text(Lexer& lx, Content& out);

}  // namespace ormalux::json
