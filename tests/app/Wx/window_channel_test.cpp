// The frames between the gateway and its window process: what one side writes the other reads
// whole, however the bytes arrive; bytes that are no frame end the channel instead of being
// read past their end.
#include <gtest/gtest.h>

#include <string>

#include "app/Wx/WindowChannel.h"

namespace {

using nimbrel::app::wxview::CFrameInbox;
using nimbrel::app::wxview::CFrameReader;
using nimbrel::app::wxview::CFrameWriter;
using nimbrel::app::wxview::EWindowMsg;
using nimbrel::app::wxview::kMaxFrame;

TEST(WindowChannelTest, FramesArriveWholeHoweverTheBytesAreCut) {
    std::string bytes = CFrameWriter(EWindowMsg::SetText).Int(1005).Text(u"Connected. \u00e9\u20ac").Take();
    bytes += CFrameWriter(EWindowMsg::Answer).Int(7).Int(1).Text(u"CODE").Text(u"pass word").Take();
    bytes += CFrameWriter(EWindowMsg::End).Int(2).Take();
    for (const size_t piece : {size_t{1}, size_t{3}, size_t{7}, bytes.size()}) {
        SCOPED_TRACE(piece);
        CFrameInbox inbox;
        std::vector<std::pair<EWindowMsg, std::string>> frames;
        EWindowMsg type{};
        std::string payload;
        bool broken = false;
        for (size_t at = 0; at < bytes.size(); at += piece) {
            inbox.Add(bytes.data() + at, std::min(piece, bytes.size() - at));
            while (inbox.Next(&type, &payload, &broken)) frames.emplace_back(type, payload);
            ASSERT_FALSE(broken);
        }
        ASSERT_EQ(frames.size(), 3u);
        CFrameReader text(frames[0].first, frames[0].second);
        EXPECT_EQ(text.Type(), EWindowMsg::SetText);
        EXPECT_EQ(text.Int(), 1005);
        EXPECT_EQ(text.Text16(), u"Connected. \u00e9\u20ac");
        EXPECT_TRUE(text.Ok());
        CFrameReader answer(frames[1].first, frames[1].second);
        EXPECT_EQ(answer.Int(), 7);
        EXPECT_EQ(answer.Int(), 1);
        EXPECT_EQ(answer.Text16(), u"CODE");
        EXPECT_EQ(answer.Text16(), u"pass word");
        EXPECT_TRUE(answer.Ok());
        CFrameReader end(frames[2].first, frames[2].second);
        EXPECT_EQ(end.Type(), EWindowMsg::End);
        EXPECT_EQ(end.Int(), 2);
    }
}

TEST(WindowChannelTest, APayloadShorterThanItsFieldsIsNotReadPastItsEnd) {
    // A text that says it is longer than the frame, and numbers past its end.
    std::string payload(
        "\xff\xff\xff\x7f"
        "abc",
        7);
    CFrameReader reader(EWindowMsg::Notice, payload);
    EXPECT_EQ(reader.Text(), "");
    EXPECT_FALSE(reader.Ok());
    CFrameReader empty(EWindowMsg::Act, std::string());
    EXPECT_EQ(empty.Int(), 0);
    EXPECT_FALSE(empty.Ok());
}

TEST(WindowChannelTest, BytesThatAreNoFrameEndTheChannel) {
    for (const uint32_t length : {uint32_t{0}, static_cast<uint32_t>(kMaxFrame + 1), uint32_t{0xffffffff}}) {
        SCOPED_TRACE(length);
        std::string bytes;
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
        bytes += "x";
        CFrameInbox inbox;
        inbox.Add(bytes.data(), bytes.size());
        EWindowMsg type{};
        std::string payload;
        bool broken = false;
        EXPECT_FALSE(inbox.Next(&type, &payload, &broken));
        EXPECT_TRUE(broken);
    }
}

}  // namespace
