#pragma once
// A JSON document taken in whole but kept as written: object members in text
// order, repeated keys kept. Internally tagged unions are read from it, since
// their tag may stand anywhere in the object.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "records/json/value.h"

namespace ormalux::json {

struct ContentMember;

struct Content {
    using Kind = Value::Kind;
    Kind kind = Kind::Null;
    bool b = false;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
    std::string s;
    std::vector<Content> items;          // Array
    std::vector<ContentMember> members;  // Object, in text order

    // The value model's view of it: the last of repeated keys wins.
    Value to_value() const;
};

struct ContentMember {
    std::string first;
    Content second;
};

}  // namespace ormalux::json
