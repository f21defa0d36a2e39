/*
 * Tests how two export requests are read from JSON values, as objects and as arrays in field
 * order. The tables pair an input with the expected error, where an empty text stands for success.
 * One further read per record then checks that the values arrive in the right members.
 */
#include <gtest/gtest.h>

#include "record_cases.h"
#include "records/export_requests.h"

using namespace ormalux::records;
using namespace ormalux::records::testing;

// The creation time is a u64: 0 is fine, while -1, `"5"` and `1.0` are refused without conversion.
// The input lacking both `format` and `destPath` is reported for `format`, the earlier field.
TEST(ExportRequestRecords, InteractionLogExportRequestEdgeCases) {
    expect_value_reads<InteractionLogExportRequest>({
        {R"({"sessionId":"s","sessionTitle":"t","sessionCreatedMs":0,"format":"PDF","locale":"en","exporterName":"","destPath":"/tmp/x.pdf"})",
         ""},
        {R"({"sessionId":"s","sessionTitle":"t","sessionCreatedMs":-1,"format":"txt","locale":"en","exporterName":"","destPath":"p"})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"sessionId":"s","sessionTitle":"t","sessionCreatedMs":"5","format":"txt","locale":"en","exporterName":"","destPath":"p"})",
         "invalid type: string \"5\", expected u64"},
        {R"({"sessionId":"s","sessionTitle":"t","sessionCreatedMs":1.0,"format":"txt","locale":"en","exporterName":"","destPath":"p"})",
         "invalid type: floating point `1.0`, expected u64"},
        {R"({"sessionId":"s","sessionTitle":"t","sessionCreatedMs":5,"locale":"en","exporterName":""})",
         "missing field `format`"},
        {R"(["s","t",5,"txt","en","","p"])", ""},
        {R"(["s","t",5,"txt","en",""])",
         "invalid length 6, expected struct InteractionLogExportRequest with 7 elements"},
        {R"(["s","t",5,"txt","en","","p","x"])", "invalid length 8, expected fewer elements in array"},
        {R"("s")", "invalid type: string \"s\", expected struct InteractionLogExportRequest"},
    });
    // The format keeps its capitals, so reading neither checks nor normalizes it.
    auto r = value_read<InteractionLogExportRequest>(R"(["s","t",5,"PDF","en","","p"])");
    EXPECT_EQ(r, (InteractionLogExportRequest{"s", "t", 5, "PDF", "en", "", "p"}));
}

// The field order differs from the interaction log request: `scope` comes second and the title
// sixth. Arrays meant for one record therefore don't fit the other. When several members are
// missing, the first in field order is named, so `{}` reports `id`. Unknown members such as
// `other` are ignored.
TEST(ExportRequestRecords, SessionExportRequestEdgeCases) {
    expect_value_reads<SessionExportRequest>({
        {R"({"id":"s1","scope":"Active","format":"pdf","locale":"th","exporterName":"","sessionTitle":"T","sessionCreatedMs":0,"destPath":"p","other":1})",
         ""},
        {R"({"id":"s1","format":"pdf","locale":"th","exporterName":"","sessionCreatedMs":0,"destPath":"p"})",
         "missing field `scope`"},
        // `format` sorts before `scope`: its fault is the one reported.
        {R"({"id":"s1","scope":3,"format":null,"locale":"th","exporterName":"","sessionTitle":"T","sessionCreatedMs":0,"destPath":"p"})",
         "invalid type: null, expected a string"},
        // An array in the interaction-log order: its third element stands for `format`.
        {R"(["s","t",5,"txt","en","","p"])", "invalid type: integer `5`, expected a string"},
        {R"(["s1","active","txt","en","","T",5])",
         "invalid length 7, expected struct SessionExportRequest with 8 elements"},
        {"{}", "missing field `id`"},
        {"[]", "invalid length 0, expected struct SessionExportRequest with 8 elements"},
        {"false", "invalid type: boolean `false`, expected struct SessionExportRequest"},
    });
    // The eight elements all differ, so two swapped fields would break the comparison.
    auto r = value_read<SessionExportRequest>(R"(["s1","archive","txt","en","Me","T",12,"p"])");
    EXPECT_EQ(r, (SessionExportRequest{"s1", "archive", "txt", "en", "Me", "T", 12, "p"}));
}
