// The parser's source with a hold in front of the ring's (HeldByteSource.h), over a source in
// memory: what was taken ahead comes first and in order, the final read hands out what was
// written before it wherever it waits and is done only once the hold is empty, the ring's
// bytes keep being taken while the hold empties, and the hold stops at its bound.
#include <gtest/gtest.h>

#include <string>

#include "app/Serial/HeldByteSource.h"

namespace {

// Everything `source` hands out now, through its parser-facing calls.
std::string ReadAll(IKR2ByteSource& source) {
    std::string out;
    for (uint32_t waiting = source.GetWaiting(); waiting > 0; waiting = source.GetWaiting()) {
        std::string piece(std::min<uint32_t>(waiting, 3), '\0');
        piece.resize(source.Read(piece.data(), static_cast<uint32_t>(piece.size())));
        if (piece.empty()) break;
        out += piece;
    }
    return out;
}

TEST(HeldByteSource, WhatWasTakenAheadComesFirstAndTheFinalReadEndsBehindIt) {
    CKR2MemorySource ring;
    CHeldByteSource held(&ring);
    ring.Push("first words ");
    held.TakeAhead();
    EXPECT_EQ(held.Held(), 12u);
    EXPECT_EQ(ring.GetWaiting(), 0u) << "the ring's bytes are taken into the hold";
    ring.Push("more before the OK ");
    held.TakeAhead();
    ring.Push("last ");
    held.BeginFinalRead();
    ring.Push("after the OK");
    EXPECT_FALSE(held.FinalReadDone());
    // One piece out of the hold: the ring's bytes behind it are taken along, so the ring
    // keeps flowing while the hold empties.
    char first[4];
    ASSERT_EQ(held.GetWaiting(), 36u);
    ASSERT_EQ(held.Read(first, sizeof first), 4u);
    EXPECT_EQ(std::string(first, 4), "firs");
    EXPECT_EQ(ring.GetWaiting(), 0u);
    EXPECT_EQ(ReadAll(held), "t words more before the OK last ");
    EXPECT_TRUE(held.FinalReadDone());
}

TEST(HeldByteSource, WithNothingHeldItIsTheRingsSource) {
    CKR2MemorySource ring;
    CHeldByteSource held(&ring);
    ring.Push("words");
    EXPECT_EQ(ReadAll(held), "words");
    EXPECT_EQ(held.Held(), 0u);
    held.BeginFinalRead();
    EXPECT_TRUE(held.FinalReadDone());
}

TEST(HeldByteSource, TheHoldStopsAtItsBoundAndTheRestWaitsInTheRing) {
    CKR2MemorySource ring;
    CHeldByteSource held(&ring);
    ring.Push(std::string(CHeldByteSource::kMostHeld + 10, 'x'));
    held.TakeAhead();
    EXPECT_EQ(held.Held(), CHeldByteSource::kMostHeld);
    EXPECT_EQ(ring.GetWaiting(), 10u);
}

}  // namespace
