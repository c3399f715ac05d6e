// A Connect cuts the stream wherever the CAT program happens to be, also inside a command:
// the command's first bytes go with everything written before the Connect, and its
// remaining bytes must not then be read as text. Here the cut is made in one process, with
// the virtual port's class fed through its terminal, the gateway's ring source and parser
// on a manual clock, and the gateway's COM reader on a pseudo-terminal: every command with
// parameters is cut after each of its bytes, its first bytes having reached the ring or
// been dropped from the port's spill, and the transcript must be what the same stream
// gives when it begins with that whole command (the first stamp from a whole time code, or
// the local time). Text and backspace runs cut in the middle keep what follows the cut.
// How the cut is framed from the stream's last bytes is checked against streams whose item
// boundaries are known. The port sleeps on its control object in a thread of its own
// (NIMBREL_THREADED).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SerialTestSupport.h"
#include "VirtualPortRig.h"
#include "app/Serial/ComInput.h"
#include "app/Serial/RingByteSource.h"
#include "app/Serial/RingControl.h"
#include "app/Serial/StreamTail.h"
#include "app/Serial/VirtualSerialPort.h"
#include "app/Transcript/CorvaneDoc.h"
#include "app/Transcript/KR2ByteSource.h"
#include "app/Transcript/KR2Framing.h"
#include "app/Transcript/KRProtocol.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/terminal.h"

namespace {

namespace pf = nimbrel::platform;

// A time code for 16:32:24 ("0C84": low byte 0x0C, high byte 0x84), and the stamp it gives.
const std::string kTimeCode =
    "\xF9"
    "0C84";
constexpr const char* kTimeCodeStamp = "16:32:24.00";
// The local time the manual clock gives, and the stamp a line gets from it.
constexpr const char* kLocalStamp = "10:20:30.00";
// What the CAT program writes after the cut, besides the rest of the cut item.
const std::string kAfter = " after the cut\xFA more\xFA";

// The office:text element of a transcript file's text.
std::string OfficeText(const std::string& xml) {
    const size_t a = xml.find("<office:text");
    const size_t b = xml.find("</office:text>", a);
    return a == std::string::npos || b == std::string::npos ? "" : xml.substr(a, b + 14 - a);
}

// The characters of an element's text, tags left out.
std::string Characters(const std::string& xml) {
    std::string text;
    bool inTag = false;
    for (const char c : xml) {
        if (c == '<' || c == '>')
            inTag = c == '<';
        else if (!inTag)
            text += c;
    }
    return text;
}

// The first steno stamp's time, or "".
std::string FirstStamp(const std::string& xml) {
    const std::string key = "vtx:ts=\"";
    const size_t a = xml.find(key);
    if (a == std::string::npos) return "";
    return xml.substr(a + key.size(), xml.find('"', a + key.size()) - a - key.size());
}

// A transcript written by the parser from `source`, as the gateway's session makes one at
// Connect (the parser drops what waits when it is made, and its first pass only activates).
class CTranscript {
public:
    explicit CTranscript(IKR2ByteSource* source) : m_source(source), m_parser(source) {
        m_ok = m_doc.OnNewDocument();
        m_parser.AttachDocument(&m_doc);
        m_parser.Parse();
    }
    // The office:text after passes that take everything waiting (a bounded number), with
    // `between` run before each (a feeder's turn).
    std::string Text(const std::function<void()>& between = [] {}) {
        for (int pass = 0; pass < 64 && (pass < 2 || m_source->GetWaiting() > 0); ++pass) {
            between();
            m_parser.Parse();
        }
        return OfficeText(m_doc.GetXMLFile()->ReadAll());
    }
    bool Ok() const { return m_ok; }

private:
    IKR2ByteSource* m_source;
    CCorvaneDoc m_doc;
    CKRProtocolKR2 m_parser;
    bool m_ok = false;
};

// The office:text that `stream` gives, through the parser alone.
std::string ReferenceText(const std::string& stream) {
    CKR2MemorySource source;
    CTranscript transcript(&source);
    source.Push(stream);
    return transcript.Text();
}

// The manual clock, installed for the parser's local stamps and the port's watch.
class CClockInForce {
public:
    CClockInForce() {
        clock.local = pf::LocalDateTime{.hour = 10, .minute = 20, .second = 30};
        pf::SetClock(&clock);
    }
    ~CClockInForce() { pf::SetClock(nullptr); }
    pf::ManualClock clock;
};

// An item of the stream, and where it is cut: its first `cut` bytes are written before
// Connect, the rest after it.
struct SCut {
    std::string name;
    std::string item;
    size_t cut;
    bool spilled;  // the ring is full, so the bytes before the cut wait in the port's spill
};

void PrintTo(const SCut& c, std::ostream* os) {
    *os << c.name;
}

// Every command with parameters (their parameter bytes also command codes where they may
// be any byte), a text run and a backspace run, cut after each of their bytes.
std::vector<SCut> Cuts() {
    const std::vector<std::pair<std::string, std::string>> items = {
        {"time_code", kTimeCode},
        {"cmd_0B", std::string("\x0B\xF9\x0E", 3) + "\xFA\x08"},
        {"new_page", std::string("\x0C\x01\x0F\x0C", 4) + "z"},
        {"cmd_0E", std::string("\x0E\xF9", 2) + "12" + std::string("\x0B\x1A\xFB\x0E\x08\x0F", 6) + "abc\xF9"},
        {"cmd_0F", std::string("\x0F\x0F\xF9\x0C", 4) + "xy" + std::string("\x0E\xFA\x0B", 3)},
        {"text", "words"},
        {"backspaces", "\x08\x08\x08"},
    };
    std::vector<SCut> cuts;
    for (const bool spilled : {false, true}) {
        for (const auto& [name, item] : items) {
            const uint32_t length = KR2CommandLength(static_cast<uint8_t>(item[0]));
            EXPECT_TRUE(length <= 1 || item.size() == length) << name;
            for (size_t cut = 1; cut <= item.size(); ++cut) {
                cuts.push_back(
                    {name + "_after_" + std::to_string(cut) + (spilled ? "_spilled" : "_in_ring"), item, cut, spilled});
            }
        }
    }
    return cuts;
}

// What the transcript must hold after a cut: the stream from the cut item's first byte
// when the cut falls inside a command, else from the cut.
std::string IntendedStream(const SCut& c) {
    const bool inCommand = KR2CommandLength(static_cast<uint8_t>(c.item[0])) > 1 && c.cut < c.item.size();
    return (inCommand ? c.item : c.item.substr(c.cut)) + kAfter;
}

// The checks every cut shares: the transcript equals the intended stream's, begins with
// the text written after the cut, and its first stamp is the whole time code's or the
// local time.
void ExpectCutHandled(const SCut& c, const std::string& text) {
    EXPECT_EQ(text, ReferenceText(IntendedStream(c)));
    const bool timeCode = c.item == kTimeCode && c.cut < c.item.size();
    const std::string words = c.item[0] == 'w' ? c.item.substr(c.cut) + " after the cut" : " after the cut";
    EXPECT_EQ(Characters(text).rfind(words, 0), 0u) << Characters(text) << "\n" << text;
    EXPECT_EQ(FirstStamp(text), timeCode ? kTimeCodeStamp : kLocalStamp);
}

// Old words before the item, with a time code of their own that must not reach the
// transcript.
std::string OldStream() {
    return "\xF9"
           "0048old words ";
}

// ---- the virtual port's class and the gateway's ring source ----

// The port on a ring of its own, its terminal opened as a CAT program opens it, and the
// gateway's view of the ring with its control object.
class CPortRig : public serial_test::PortOnRing {
public:
    // The CAT program writes `bytes` (as much as the terminal takes at a time, the port
    // pumping in between) until the port has taken them all.
    void Write(const std::string& bytes) {
        m_written += bytes.size();
        size_t done = 0;
        const int64_t deadline = serial_test::NowMs() + 10000;
        while (port.BytesReceived() < m_written && serial_test::NowMs() < deadline) {
            const ssize_t n = done < bytes.size() ? ::write(cat, bytes.data() + done, bytes.size() - done) : 0;
            if (n > 0) done += static_cast<size_t>(n);
            Pump();
            if (port.BytesReceived() < m_written) serial_test::PauseMs(1);
        }
        ASSERT_EQ(port.BytesReceived(), m_written);
    }
    void Pump() {
        clock.Advance(10);
        bool held = false;
        ASSERT_EQ(port.Pump(&held), 0);
    }

    CClockInForce time;
    pf::ManualClock& clock = time.clock;

private:
    uint64_t m_written = 0;
};

class VirtualPortCut : public ::testing::TestWithParam<SCut> {};

TEST_P(VirtualPortCut, TheCutCommandIsFinishedAndNothingAfterTheCutIsLost) {
    const SCut& c = GetParam();
    CPortRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Start());
    const std::string before = OldStream() + c.item.substr(0, c.cut);
    if (c.spilled) {
        // Nobody reads: the ring fills, and the old stream's end waits in the spill.
        ASSERT_NO_FATAL_FAILURE(rig.Write(std::string(65535, 'f')));
        ASSERT_NO_FATAL_FAILURE(rig.Write(before));
        ASSERT_EQ(rig.port.BytesSpilled(), before.size());
    } else {
        ASSERT_NO_FATAL_FAILURE(rig.Write(before));
        ASSERT_EQ(rig.reader.GetUsedBytes(), static_cast<int32_t>(before.size()));
    }

    // Connect: a source that asks the port for a clean start, and a parser on it.
    CRingByteSource source(&rig.reader, &rig.control, &rig.clock);
    CTranscript transcript(&source);
    ASSERT_TRUE(transcript.Ok());
    ASSERT_TRUE(source.Asking());
    ASSERT_NO_FATAL_FAILURE(rig.Pump());
    ASSERT_EQ(rig.port.DropsAnswered(), 1u);

    ASSERT_NO_FATAL_FAILURE(rig.Write(c.item.substr(c.cut) + kAfter));
    // The port moves what waits in its spill as the parser frees the ring.
    const std::string text = transcript.Text([&] { rig.Pump(); });
    EXPECT_FALSE(source.Asking());
    ExpectCutHandled(c, text);
}

// The port may answer before the gateway has made its parser (it answers within a moment
// of the request): the parser's own drop at its making then drops nothing, neither the
// command's first bytes handed on nor what the port moved in after its answer.
TEST(VirtualPortCutEarlyAnswer, TheParserMadeAfterTheAnswerDropsNothingOfTheNewTranscript) {
    for (size_t cut = 1; cut < kTimeCode.size(); ++cut) {
        CPortRig rig;
        ASSERT_NO_FATAL_FAILURE(rig.Start());
        ASSERT_NO_FATAL_FAILURE(rig.Write(OldStream() + kTimeCode.substr(0, cut)));
        CRingByteSource source(&rig.reader, &rig.control, &rig.clock);
        ASSERT_NO_FATAL_FAILURE(rig.Pump());
        ASSERT_EQ(rig.port.DropsAnswered(), 1u);
        ASSERT_NO_FATAL_FAILURE(rig.Write(kTimeCode.substr(cut, 1)));
        CTranscript transcript(&source);
        ASSERT_NO_FATAL_FAILURE(rig.Write(kTimeCode.substr(cut + 1) + kAfter));
        EXPECT_EQ(transcript.Text(), ReferenceText(kTimeCode + kAfter)) << "cut after " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryByte, VirtualPortCut, ::testing::ValuesIn(Cuts()),
                         [](const ::testing::TestParamInfo<SCut>& info) { return info.param.name; });

// ---- the gateway's COM reader ----

// A pseudo-terminal as the serial device, the COM reader on it, and the ring it writes: a
// ring of its own with the manual clock in force, or (`shared`) the ring a virtual port
// feeds, on the port's clock.
class CComRig {
public:
    explicit CComRig(const SRingSettings* shared = nullptr)
        : ring(kRingMappingSize, shared != nullptr ? *shared : name.Settings()) {
        if (shared == nullptr) time.emplace();
    }
    void Start() {
        ASSERT_EQ(ring.Open(), 0);
        ASSERT_EQ(pf::OpenPseudoTerminal(&m_line, &m_path), 0);
        com.SelectPort(m_path);
        com.PollComPort(&ring);
        ASSERT_EQ(com.Status(), EComStatus::Open);
        // A second view of the device, to see what waits in it.
        m_watch = ::open(m_path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(m_watch, 0);
    }
    ~CComRig() {
        if (m_watch >= 0) ::close(m_watch);
    }
    // The device receives `bytes`; returns once they wait in it.
    void Arrive(const std::string& bytes) {
        ASSERT_EQ(pf::WriteAll(m_line.Fd(), bytes.data(), bytes.size()), 0);
        const int64_t deadline = serial_test::NowMs() + 10000;
        int waiting = 0;
        while ((::ioctl(m_watch, TIOCINQ, &waiting) != 0 || waiting < static_cast<int>(bytes.size())) &&
               serial_test::NowMs() < deadline)
            serial_test::PauseMs(1);
        ASSERT_GE(waiting, static_cast<int>(bytes.size()));
    }
    // Polls until the device has nothing more waiting for the reader (`hold`: as the
    // gateway polls while its ring source starts).
    void PollAll(bool hold = false) {
        const int64_t deadline = serial_test::NowMs() + 10000;
        int waiting = 1;
        while (serial_test::NowMs() < deadline) {
            com.PollComPort(&ring, hold);
            if (::ioctl(m_watch, TIOCINQ, &waiting) == 0 && waiting == 0) break;
        }
        ASSERT_EQ(waiting, 0);
    }

    std::optional<CClockInForce> time;
    serial_test::UniqueRing name;
    CSerialRingBuffer ring;
    CComInput com;

private:
    pf::File m_line;
    std::string m_path;
    int m_watch = -1;
};

// The cut at Connect falls where the COM reader stands: the bytes before it reached the
// ring (polled) or still wait in the device; the gateway's parser (no virtual port to
// ask) drains the ring when it is made.
class ComInputCut : public ::testing::TestWithParam<SCut> {};

TEST_P(ComInputCut, TheCutCommandIsFinishedAndNothingAfterTheCutIsLost) {
    const SCut& c = GetParam();
    CComRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Start());
    const std::string before = OldStream() + c.item.substr(0, c.cut);
    if (c.spilled) {
        // Polled once: the old words are in the ring, the cut item's first bytes not yet.
        ASSERT_NO_FATAL_FAILURE(rig.Arrive(OldStream()));
        ASSERT_NO_FATAL_FAILURE(rig.PollAll());
        ASSERT_NO_FATAL_FAILURE(rig.Arrive(c.item.substr(0, c.cut)));
    } else {
        ASSERT_NO_FATAL_FAILURE(rig.Arrive(before));
        ASSERT_NO_FATAL_FAILURE(rig.PollAll());
        ASSERT_EQ(rig.ring.GetUsedBytes(), static_cast<int32_t>(before.size()));
    }

    // Connect: the reader drops what it holds, then the session's parser drains the ring.
    rig.com.DropPending();
    CRingByteSource source(&rig.ring, nullptr, &rig.time->clock);
    CTranscript transcript(&source);
    ASSERT_TRUE(transcript.Ok());
    ASSERT_EQ(rig.ring.GetUsedBytes(), 0);

    ASSERT_NO_FATAL_FAILURE(rig.Arrive(c.item.substr(c.cut) + kAfter));
    ASSERT_NO_FATAL_FAILURE(rig.PollAll());
    ExpectCutHandled(c, transcript.Text());
}

INSTANTIATE_TEST_SUITE_P(EveryByte, ComInputCut, ::testing::ValuesIn(Cuts()),
                         [](const ::testing::TestParamInfo<SCut>& info) {
                             std::string name = info.param.name;
                             // Here "spilled" means: still in the device at the cut.
                             const size_t at = name.find("_spilled");
                             if (at != std::string::npos) name.replace(at, 8, "_in_device");
                             return name;
                         });

// COM input on while a virtual port feeds the same ring: at Connect the COM reader's first
// poll may come before the port answers. What it reads then is new, yet written at once it
// would lie before the answer's offset (or before the write offset the source's time-out
// stops at), and be dropped with the old input. It holds it while the source starts.
TEST(ComInputBesideAPort, WhatTheComReaderReadsWhileTheSourceStartsIsNotDropped) {
    const std::string typed =
        "typed at the COM port \xF9"
        "0C84 words";
    for (const bool portAnswers : {true, false}) {
        SCOPED_TRACE(portAnswers ? "the port answers" : "the port does not answer in time");
        CPortRig rig;
        ASSERT_NO_FATAL_FAILURE(rig.Start());
        const SRingSettings settings = rig.RingSettings();
        CComRig com(&settings);
        ASSERT_NO_FATAL_FAILURE(com.Start());
        ASSERT_NO_FATAL_FAILURE(rig.Write(OldStream()));
        ASSERT_NO_FATAL_FAILURE(com.Arrive("old COM words "));
        ASSERT_NO_FATAL_FAILURE(com.PollAll());

        // Connect, as the gateway makes it: the COM reader drops what it holds, the session
        // makes its source; the COM reader's poll comes before the port's answer.
        com.com.DropPending();
        CRingByteSource source(&rig.reader, &rig.control, &rig.clock);
        ASSERT_TRUE(source.Starting());
        ASSERT_NO_FATAL_FAILURE(com.Arrive(typed));
        ASSERT_NO_FATAL_FAILURE(com.PollAll(source.Starting()));
        if (portAnswers) {
            ASSERT_NO_FATAL_FAILURE(rig.Pump());
            ASSERT_EQ(rig.port.DropsAnswered(), 1u);
        } else {
            rig.clock.Advance(CRingByteSource::kAnswerTimeoutMs);
        }
        std::string got = serial_test::TakeAll(source);
        ASSERT_FALSE(source.Starting());
        com.com.PollComPort(&com.ring, source.Starting());
        got += serial_test::TakeAll(source);
        EXPECT_EQ(got, typed);
        EXPECT_EQ(com.com.PendingBytes(), 0u);
    }
}

// ---- a feeder played by hand: the answer's seam words and the source's own drain ----

// The reader's source on a ring that a feeder played here writes and answers for. The
// stream before the cut ends inside a time code (its first two characters), and "84" and
// words follow the cut; what the source hands out is compared byte for byte.
struct SFeederCase {
    const char* name;
    enum {
        kSeam,
        kNoSeam,
        kOtherSeam,
        kNoAnswer,
        kNoAnswerButCut
    } feeder;
    const char* handedOut;  // what the source gives after the cut
};

void PrintTo(const SFeederCase& c, std::ostream* os) {
    *os << c.name;
}

class HandFeederCut : public ::testing::TestWithParam<SFeederCase> {};

TEST_P(HandFeederCut, TheSourceFramesTheCutFromWhatItKnows) {
    const SFeederCase& c = GetParam();
    serial_test::UniqueRing name;
    CSerialRingBuffer reader(kRingMappingSize, name.Settings()), feeder(kRingMappingSize, name.Settings());
    CRingControl readerControl(name.Settings()), feederControl(name.Settings());
    ASSERT_EQ(reader.Open(), 0);
    ASSERT_EQ(feeder.Open(), 0);
    ASSERT_EQ(readerControl.Open(), 0);
    ASSERT_EQ(feederControl.Open(), 0);
    ASSERT_EQ(feederControl.AnnounceFeeder(), 0);
    pf::ManualClock clock;

    // The stream so far ends with a time code's first bytes; all of it is in the ring, but
    // where the feeder cuts without answering, its last two bytes were in the feeder's
    // spill, dropped at the cut: the ring's last bytes are then not the stream's.
    const std::string old =
        "old words \xF9"
        "0C";
    const bool cutUnanswered = c.feeder == SFeederCase::kNoAnswerButCut;
    const int32_t inRing = static_cast<int32_t>(old.size()) - (cutUnanswered ? 2 : 0);
    ASSERT_EQ(feeder.Write(inRing, old.data()), inRing);
    CRingByteSource source(&reader, &readerControl, &clock);
    ASSERT_TRUE(source.Asking());
    uint32_t request = 0;
    ASSERT_TRUE(feederControl.TakeRequest(&request));
    CStreamTail taken(true);
    taken.Append(reinterpret_cast<const uint8_t*>(old.data()), old.size());
    if (c.feeder == SFeederCase::kSeam || cutUnanswered) feederControl.SetSeam(request, taken);
    if (c.feeder == SFeederCase::kOtherSeam) feederControl.SetSeam(request + 1, taken);
    if (c.feeder == SFeederCase::kNoAnswer || c.feeder == SFeederCase::kNoAnswerButCut) {
        EXPECT_EQ(source.GetWaiting(), 0u);
        clock.Advance(CRingByteSource::kAnswerTimeoutMs);
    } else {
        feederControl.Answer(request, feeder.WritePoint());
    }
    EXPECT_EQ(serial_test::TakeAll(source), c.handedOut);
    ASSERT_EQ(feeder.Write(8, "84 words"), 8);
    EXPECT_EQ(serial_test::TakeAll(source), "84 words");
    EXPECT_FALSE(source.Asking());
}

INSTANTIATE_TEST_SUITE_P(Feeders, HandFeederCut,
                         ::testing::Values(
                             // The answer carries the tail: the time code's first bytes come first.
                             SFeederCase{"seam_with_the_answer", SFeederCase::kSeam,
                                         "\xF9"
                                         "0C"},
                             // A feeder that knows no seam words: the cut is left as it falls.
                             SFeederCase{"no_seam_words", SFeederCase::kNoSeam, ""},
                             // Seam words of another request are not this cut's.
                             SFeederCase{"seam_of_another_request", SFeederCase::kOtherSeam, ""},
                             // No answer in time: the source empties the ring, whose last bytes frame the cut.
                             SFeederCase{"no_answer_drained_tail", SFeederCase::kNoAnswer,
                                         "\xF9"
                                         "0C"},
                             // No answer, but the feeder made the cut: its tail frames it, not the ring's bytes.
                             SFeederCase{"no_answer_feeder_tail", SFeederCase::kNoAnswerButCut,
                                         "\xF9"
                                         "0C"}),
                         [](const ::testing::TestParamInfo<SFeederCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- framing a cut from the stream's last bytes ----

// Random streams whose item boundaries are known, rich in commands whose parameter bytes
// look like command codes, cut at every byte: a tail that begins at the stream's start is
// framed exactly; a tail read from an unknown start is framed exactly whenever the framing
// says it is certain (and is in most cuts even of these streams).
TEST(SeamFraming, CertainFramingsMatchTheStreamsBoundaries) {
    const uint8_t commands[] = {KR2_BACKSPACE, KR2_CMD_0B, KR2_NEW_PAGE, KR2_CMD_0E,  KR2_CMD_0F,
                                KR2_END,       KR2_TIME,   KR2_LINE_FA,  KR2_LINE_FB, KR2_CMD_FC};
    size_t cuts = 0, certain = 0;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed);
        // From mostly text to mostly commands with arbitrary parameters.
        const uint32_t textShare = seed % 5 * 20;
        std::string stream;
        std::vector<uint32_t> itemStart;  // per byte: where its item begins
        while (stream.size() < 300) {
            const size_t start = stream.size();
            if (rng() % 100 < textShare) {
                stream += static_cast<char>('a' + rng() % 26);
            } else {
                const uint8_t code = commands[rng() % sizeof commands];
                stream += static_cast<char>(code);
                for (uint32_t i = 1; i < KR2CommandLength(code); ++i)
                    stream += static_cast<char>(rng() % 4 == 0 ? commands[rng() % sizeof commands] : rng() % 256);
            }
            itemStart.resize(stream.size(), static_cast<uint32_t>(start));
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
        for (size_t cut = 0; cut <= stream.size(); ++cut) {
            const uint32_t open =
                cut < stream.size() && itemStart[cut] < cut ? static_cast<uint32_t>(cut - itemStart[cut]) : 0;
            CStreamTail tail(true);
            tail.Append(bytes, cut);
            const SKR2Cut got = KR2OpenCommand(tail.Data(), tail.Length(), tail.FromStart());
            ++cuts;
            certain += got.certain;
            if (tail.FromStart()) {
                ASSERT_TRUE(got.certain) << "seed " << seed << " cut " << cut;
                ASSERT_EQ(got.open, open) << "seed " << seed << " cut " << cut;
            } else if (got.certain) {
                ASSERT_EQ(got.open, open) << "seed " << seed << " cut " << cut;
            }
            // What a cut hands on is the open command's first bytes.
            uint8_t lead[kKR2LongestCommand];
            ASSERT_EQ(tail.OpenCommand(lead), got.open);
            ASSERT_EQ(std::string(reinterpret_cast<char*>(lead), got.open), stream.substr(cut - got.open, got.open));
        }
    }
    EXPECT_GT(certain * 10, cuts * 9) << certain << " of " << cuts << " cuts framed for certain";
}

}  // namespace
