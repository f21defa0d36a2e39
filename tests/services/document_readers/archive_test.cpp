// Reading an entry piece by piece, on the caller's thread and inflated ahead
// on another: the same bytes as a whole read, an early stop that counts
// nothing, and the caps.
#include "services/document_readers/archive.h"

#include <gtest/gtest.h>

#include <random>

#include "support/zip_builder.h"

namespace ormalux::services::document_readers {
namespace {

using ormalux::testing::make_zip;
using Reader = Status<> (ZipArchive::*)(uint64_t, const std::function<bool(std::string_view)>&);

// Pointers to members, so each test can run the same steps through both readers with
// `((*archive).*reader)(index, callback)`. Both methods must keep the signature named by `Reader`.
const std::pair<const char*, Reader> kReaders[] = {{"read_pieces", &ZipArchive::read_pieces},
                                                   {"read_pieces_ahead", &ZipArchive::read_pieces_ahead}};

// Several MiB of words: many pieces either way, and not a bomb.
std::string text() {
    // The fixed seed makes each call return the same text, so a failure can be repeated. Random
    // digits also pack poorly, which keeps the entry far from the compression-ratio limit.
    std::mt19937 rng(3);
    std::string out;
    while (out.size() < (3u << 20)) out += std::to_string(rng()) + (rng() % 7 ? " " : "\n");
    return out;
}

TEST(ZipArchivePieces, GiveTheEntryAsAWholeReadDoes) {
    const std::string data = text();
    const std::string zip = make_zip({{"a.txt", data}});
    for (auto [name, reader] : kReaders) {
        // A new archive for each reader, so bytes counted by the first cannot affect the second.
        auto archive = ZipArchive::open(zip);
        ASSERT_TRUE(archive) << archive.error();
        std::string got;
        size_t pieces = 0;
        auto read = ((*archive).*reader)(0, [&](std::string_view piece) {
            got += piece;
            ++pieces;
            return true;
        });
        ASSERT_TRUE(read) << name << ": " << read.error();
        EXPECT_EQ(got, data) << name;
        // One single piece would also give equal bytes, so the count is what shows that the entry
        // was split.
        EXPECT_GT(pieces, 1u) << name;
    }
}

TEST(ZipArchivePieces, AnEarlyStopCountsNothingTowardsTheDocumentCap) {
    const std::string data = text();
    const std::string zip = make_zip({{"a.txt", data}});
    Limits limits;
    // The first whole read uses all but one byte of this cap. If the stopped read had left even
    // two bytes on the count, that whole read would already be refused.
    limits.max_document_bytes = data.size() + 1;  // room for one whole read only
    for (auto [name, reader] : kReaders) {
        auto archive = ZipArchive::open(zip, limits);
        ASSERT_TRUE(archive) << archive.error();
        size_t taken = 0;
        auto stopped = ((*archive).*reader)(0, [&](std::string_view piece) {
            taken += piece.size();
            return false;
        });
        // Returning false from the callback is a normal way to finish, so the status is still
        // success.
        ASSERT_TRUE(stopped) << name << ": " << stopped.error();
        EXPECT_LT(taken, data.size()) << name;
        auto whole = archive->read(0);
        ASSERT_TRUE(whole) << name << ": " << whole.error();
        EXPECT_EQ(*whole, data) << name;
        EXPECT_FALSE(archive->read(0)) << name << ": the second whole read breaks the document cap";
        ASSERT_TRUE(archive->refusal()) << name;
        // The cap is a few bytes over 3 MiB, because `text()` stops at the first word that reaches
        // that size; the message gives it in whole MiB.
        EXPECT_EQ(*archive->refusal(), "Refused: the archive's entries expand beyond 3 MiB together") << name;
    }
}

TEST(ZipArchivePieces, AnEntryBeyondTheCapIsRefusedBeforeAnyPiece) {
    const std::string zip = make_zip({{"big.txt", text()}});
    Limits limits;
    limits.max_entry_bytes = 1u << 20;
    for (auto [name, reader] : kReaders) {
        auto archive = ZipArchive::open(zip, limits);
        ASSERT_TRUE(archive) << archive.error();
        bool any = false;
        // The assignment also returns true, so the callback would let reading go on; `any` records
        // whether it was called at all.
        auto read = ((*archive).*reader)(0, [&](std::string_view) { return any = true; });
        ASSERT_FALSE(read) << name;
        EXPECT_EQ(read.error(), "Refused: archive entry big.txt expands beyond 1 MiB") << name;
        EXPECT_FALSE(any) << name;
        EXPECT_EQ(archive->refusal(), read.error()) << name;
    }
}

}  // namespace
}  // namespace ormalux::services::document_readers
