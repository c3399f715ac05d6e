// The in-memory byte source's final read: the bytes pushed before BeginFinalRead are handed
// out, in pieces of any size, and nothing pushed after; done once they are all out.
#include <gtest/gtest.h>

#include <string>

#include "app/Transcript/KR2ByteSource.h"

namespace {

std::string TakeUpTo(CKR2MemorySource& source, uint32_t piece) {
    std::string got;
    for (uint32_t n = source.GetWaiting(); n > 0; n = source.GetWaiting()) {
        std::string buffer(std::min(n, piece), '\0');
        const uint32_t r = source.Read(buffer.data(), static_cast<uint32_t>(buffer.size()));
        got.append(buffer, 0, r);
        if (r == 0) break;
    }
    return got;
}

TEST(KR2MemorySource, TheFinalReadHandsOutWhatWasPushedBeforeIt) {
    for (const uint32_t piece : {1u, 3u, 64u}) {
        SCOPED_TRACE(piece);
        CKR2MemorySource source;
        EXPECT_FALSE(source.FinalReadDone());
        source.Push("read before ");
        EXPECT_EQ(TakeUpTo(source, piece), "read before ");
        source.Push("the last words");
        EXPECT_FALSE(source.FinalReadDone());
        source.BeginFinalRead();
        source.Push(" pushed after");
        EXPECT_FALSE(source.FinalReadDone());
        EXPECT_EQ(source.GetWaiting(), 14u);
        std::string got = TakeUpTo(source, piece);
        EXPECT_EQ(got, "the last words");
        EXPECT_TRUE(source.FinalReadDone());
        // A second call changes nothing; later pushes stay out.
        source.BeginFinalRead();
        source.Push(" and more");
        EXPECT_EQ(source.GetWaiting(), 0u);
        EXPECT_TRUE(source.FinalReadDone());
    }
}

TEST(KR2MemorySource, AFinalReadOfNothingIsDoneAtOnce) {
    CKR2MemorySource source;
    source.BeginFinalRead();
    EXPECT_TRUE(source.FinalReadDone());
    source.Push("after");
    EXPECT_EQ(source.GetWaiting(), 0u);
}

}  // namespace
