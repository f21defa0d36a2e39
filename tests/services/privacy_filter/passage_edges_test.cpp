// Document windows cut values and labels wherever they fall; a passage sent
// with the document's text around it gives away no piece of any value.
#include <gtest/gtest.h>

#include "services/privacy_filter/scrub.h"
#include "services/privacy_filter/what_leaves.h"
#include "services/rag/chunk.h"

namespace ormalux::services::privacy_filter {
namespace {

using leaves::longest_piece;

struct Planted {
    std::string label;  // before the value; what finds it, for some kinds
    std::string value;
};

const std::vector<Planted> kPlanted = {
    {"mail ", "ann.lee@example.org"},
    {"IBAN ", "GB82 WEST 1234 5698 7654 32"},
    {"card ", "4111 1111 1111 1111"},
    {"ring ", "+47 22 33 44 55"},
    {"host ", "203.0.113.42"},
    {"ssn ", "123-45-6789"},
    {"token ", "ghp_abcdefghijklmnopqrstuvwxyz0123456789"},
    {"see ", "https://user:pa55w0rd@host.example/x"},
    {"api_key = ", "Qw3eR5tY7uI9oP1aS2dF"},
    {"aws_secret_access_key = ", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"},
    {"passport number: ", "X1234567"},
    {"\nDB_PASSWORD=", "hunter2-prod-77\n"},
};

constexpr size_t kLength = 1000;
const std::string kFiller = "lorem ipsum dolor sit amet, consectetur adipiscing elit; ";

std::string filler(size_t from, size_t n) {
    std::string out;
    while (out.size() < from + n) out += kFiller;
    return out.substr(from, n);
}

// A document of kLength characters with the label and value at `at`.
std::string document_with(const Planted& p, size_t at) {
    std::string planted = " " + p.label + p.value + " ";
    return filler(0, at) + planted + filler(at + planted.size(), kLength - at - planted.size());
}

// Each window of the document goes out as a passage in the system text,
// searched with the text around it, as the page sends it; the value (and,
// for the label-found kinds, the label) starts anywhere from one character
// inside to one character outside each edge at 500 and 600.
TEST(PrivacyPassageEdges, NoPieceOfACutValueLeaves) {
    for (const Planted& p : kPlanted) {
        const std::string planted = " " + p.label + p.value;
        for (size_t edge : {rag::kChunkStep, rag::kChunkWindow}) {
            // Where the planted text starts: its value, then its label, across the edge.
            for (size_t at = edge - planted.size(); at <= edge; ++at) {
                const std::string doc = document_with(p, at);
                ASSERT_EQ(doc.size(), kLength);
                for (const rag::TextChunk& chunk : rag::chunk_text(doc)) {
                    const size_t from = chunk.char_start, to = chunk.char_end;
                    const std::string before = doc.substr(from >= 500 ? from - 500 : 0, std::min<size_t>(from, 500));
                    const std::string after = doc.substr(to, 500);
                    const std::string system = "Documents:\n[1] notes.txt: " + chunk.text + "\n";
                    auto out =
                        scrub_texts({system, "what does it say?"}, {"global"}, {}, {}, {{chunk.text, before, after}});
                    ASSERT_TRUE(out.ok()) << out.error();
                    std::string_view value = p.value;
                    if (value.back() == '\n') value.remove_suffix(1);
                    EXPECT_LT(longest_piece((*out)[0].clean_text, value), 6u)
                        << p.label << p.value << " at " << at << ", window " << from << ": " << (*out)[0].clean_text;
                }
            }
        }
    }
}

}  // namespace
}  // namespace ormalux::services::privacy_filter
