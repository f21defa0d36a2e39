#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/json/value.h"

using namespace ormalux::json;

namespace {

// The members as (key, number) pairs, in the object's order.
std::vector<std::pair<std::string, uint64_t>> members(const Object& o) {
    std::vector<std::pair<std::string, uint64_t>> out;
    for (const auto& [k, v] : o) out.emplace_back(k, v.as_u64());
    return out;
}

std::vector<std::pair<std::string, uint64_t>> members(const std::map<std::string, uint64_t>& m) {
    return {m.begin(), m.end()};
}

}  // namespace

// Property: an object answers every call as a std::map of texts would, keys
// in unsigned byte order, over random calls on keys that share prefixes and
// hold a NUL and high bytes.
TEST(JsonObject, ActsAsAMapOfTextsInByteOrder) {
    const std::vector<std::string> keys = {"",  "a",    "aa",       std::string("a\0", 2), "ab", "b",
                                           "B", "\x7f", "\xC3\xA9", "\xC3\xA9x",           "~",  "a b"};
    std::mt19937_64 rng(7);
    for (int round = 0; round < 200; ++round) {
        Object o;
        std::map<std::string, uint64_t> want;
        for (int step = 0; step < 40; ++step) {
            const std::string& k = keys[rng() % keys.size()];
            const uint64_t n = rng() % 100;
            switch (rng() % 5) {
                case 0:
                    o[k] = Value(n);
                    want[k] = n;
                    break;
                case 1:
                    EXPECT_EQ(o.insert_or_assign(k, Value(n)).second, want.insert_or_assign(k, n).second);
                    break;
                case 2: {
                    const auto [it, added] = o.emplace(k, Value(n));
                    EXPECT_EQ(added, want.emplace(k, n).second);
                    EXPECT_EQ(it->second.as_u64(), want.at(k));
                    break;
                }
                case 3:
                    EXPECT_EQ(o.erase(k), want.erase(k));
                    break;
                default: {
                    const auto it = o.find(k);
                    ASSERT_EQ(it != o.end(), want.contains(k)) << k;
                    EXPECT_EQ(o.contains(k), want.contains(k));
                    if (it != o.end()) {
                        EXPECT_EQ(it->second.as_u64(), want.at(k));
                        EXPECT_EQ(&o.at(k), &it->second);
                    } else {
                        EXPECT_THROW(o.at(k), std::out_of_range);
                    }
                }
            }
            ASSERT_EQ(members(o), members(want)) << "round " << round << " step " << step;
            ASSERT_EQ(o.size(), want.size());
        }
    }
}

// Members taken in a text's order are sorted however many there are (the
// index sort has a small form and a large one), and of a repeated key the
// first place stays and the last value wins.
TEST(JsonObject, MembersInTextOrderAreSortedWithTheLastValueOfARepeatedKey) {
    for (const size_t n : {0, 1, 2, 31, 32, 33, 100}) {
        Object::Members given;
        std::map<std::string, uint64_t> want;
        std::map<std::string, uint32_t> first_place;
        for (size_t i = 0; i < n; ++i) {
            const std::string k = std::to_string((n - i) * 7919 % 53);  // descending, with repeats
            given.emplace_back(Key(k, static_cast<uint32_t>(i)), Value(static_cast<uint64_t>(i)));
            want[k] = i;
            first_place.emplace(k, static_cast<uint32_t>(i));
        }
        const Object o = Object::from_text_order(given);
        EXPECT_EQ(members(o), members(want)) << n;
        for (const auto& [k, v] : o) EXPECT_EQ(k.place(), first_place.at(k)) << n << " " << k;
    }
}

// A list written in code keeps the first of a repeated key, as a map's would;
// equality looks at keys and values, not at places.
TEST(JsonObject, AListKeepsTheFirstOfARepeatedKeyAndEqualityIgnoresPlaces) {
    const Object o{{"b", Value(1)}, {"a", Value(2)}, {"b", Value(3)}};
    EXPECT_EQ(members(o), (std::vector<std::pair<std::string, uint64_t>>{{"a", 2}, {"b", 1}}));
    Object::Members placed;
    placed.emplace_back(Key("b", 0), Value(1));
    placed.emplace_back(Key("a", 1), Value(2));
    EXPECT_EQ(Object::from_text_order(placed), o);
    EXPECT_NE(o, (Object{{"a", Value(2)}, {"b", Value(4)}}));
}
