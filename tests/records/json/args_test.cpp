/*
 * Checks how a command's arguments are picked out of a JSON object by key and which text a
 * rejection carries. Both arg and optional_arg wrap the reader's own error in a prefix that names
 * the argument and the command, and they differ in how they treat a key that is absent or null.
 */
#include <gtest/gtest.h>

#include "records/json/args.h"
#include "records/json/parse.h"

using namespace ormalux;
using namespace ormalux::json;

namespace cmd {
struct Req {
    std::string model;
    std::vector<std::string> messages;
};
// Has to stand in the namespace of Req: the reader's templates find it by argument-dependent
// lookup through tag<Req>. The name given here is free text and need not match the struct.
constexpr auto json_record(json::tag<Req>) {
    return json::record<Req>("StartInferenceRequest", json::required("model", &Req::model),
                             json::required("messages", &Req::messages));
}
}  // namespace cmd

TEST(JsonArgs, LookupAndRejectionTexts) {
    const Value args = *parse(R"({"request":{"messages":[]},"id":5,"name":"x","none":null,"Limit":3})");
    EXPECT_EQ(arg<cmd::Req>(args, "start_inference_stream", "request").error(),
              "invalid args `request` for command `start_inference_stream`: missing field `model`");
    EXPECT_EQ(
        arg<std::string>(args, "sessions_load", "sessionId").error(),
        "invalid args `sessionId` for command `sessions_load`: command sessions_load missing required key sessionId");
    EXPECT_EQ(arg<std::string>(args, "sessions_load", "id").error(),
              "invalid args `id` for command `sessions_load`: invalid type: integer `5`, expected a string");
    // For a required argument null is not the same as absent: the key is found, and the type check
    // then refuses the value.
    EXPECT_EQ(arg<std::string>(args, "c", "none").error(),
              "invalid args `none` for command `c`: invalid type: null, expected a string");
    EXPECT_EQ(*arg<std::string>(args, "c", "name"), "x");
    // a non-object argument set holds no key
    EXPECT_EQ(arg<std::string>(Value(Array{}), "c", "name").error(),
              "invalid args `name` for command `c`: command c missing required key name");

    // Two layers come back: the outer one holds an error or a result, the inner one is empty if
    // there is no value. That is why the number 3 below needs two dereferences.
    EXPECT_EQ(*optional_arg<uint32_t>(args, "c", "limit"), std::nullopt);  // keys match exactly
    EXPECT_EQ(*optional_arg<uint32_t>(args, "c", "none"), std::nullopt);
    EXPECT_EQ(**optional_arg<uint32_t>(args, "c", "Limit"), 3u);
    // Optional covers absence and null only; a value of the wrong type is still an error and does
    // not turn into an empty result.
    EXPECT_EQ(optional_arg<uint32_t>(args, "c", "name").error(),
              "invalid args `name` for command `c`: invalid type: string \"x\", expected u32");

    EXPECT_EQ(unnamed_argument("c"), "command c has an argument with no name with a non-optional value");
}
