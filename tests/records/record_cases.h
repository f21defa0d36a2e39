#pragma once
// Reading helpers for the record tables: each gives "" when the read
// succeeds, else the reader's error text.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "records/json/parse.h"
#include "records/json/record.h"

namespace ormalux::records::testing {

// The command-argument path: text parsed into a JSON value, then read.
template <class T>
std::string value_read_error(std::string_view text) {
    auto v = json::parse(text);
    if (!v) {
        ADD_FAILURE() << "test input is not JSON: " << text;
        return "";
    }
    auto r = json::from_value<T>(*v);
    return r ? std::string() : r.error();
}

template <class T>
T value_read(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    auto r = json::from_value<T>(v ? *v : json::Value());
    EXPECT_TRUE(r.ok()) << text << ": " << (r ? "" : r.error());
    return r ? std::move(*r) : T{};
}

template <class T>
std::string text_read_error(std::string_view text) {
    auto r = json::from_text<T>(text);
    return r ? std::string() : r.error();
}

template <class T>
T text_read(std::string_view text) {
    auto r = json::from_text<T>(text);
    EXPECT_TRUE(r.ok()) << text << ": " << (r ? "" : r.error());
    return r ? std::move(*r) : T{};
}

struct ReadCase {
    const char* input;
    const char* error;  // "" when the read succeeds
};

template <class T>
void expect_value_reads(std::initializer_list<ReadCase> cases) {
    for (const auto& c : cases) EXPECT_EQ(value_read_error<T>(c.input), c.error) << c.input;
}

template <class T>
void expect_text_reads(std::initializer_list<ReadCase> cases) {
    for (const auto& c : cases) EXPECT_EQ(text_read_error<T>(c.input), c.error) << c.input;
}

}  // namespace ormalux::records::testing
