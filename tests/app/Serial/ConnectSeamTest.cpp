// A Connect cuts the stream wherever the CAT program happens to be, also inside a command:
// the command's first bytes go with everything written before the Connect, and its
// remaining bytes must not then be read as text. Here the cut is made in one process, with
// the virtual port's class fed through its terminal, the gateway's ring source and parser
// on a manual clock, and the gateway's COM reader on a pseudo-terminal: every command with
// parameters is cut after each of its bytes, its first bytes having reached the ring or
// been dropped from the port's spill, the port answering at once, after freeing a stale
// busy word, or only after the gateway's time-out; the CAT program then finishes the
// command, or gives it up and writes a new time code. The transcript must be what the
// same stream gives when it begins with the whole command (the first stamp from a whole
// time code), or with the new bytes alone when a time code was given up. Text and
// backspace runs cut in the middle keep what follows the cut. A port or COM reader that
// joined the stream in the middle of a command names no command at a cut until its
// readings agree. Which commands there are comes from the tests' own table
// (KR2Reference.h). The port sleeps on its control object in a thread of its own
// (NIMBREL_THREADED).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ComRig.h"
#include "SerialTestSupport.h"
#include "VirtualPortRig.h"
#include "app/Serial/ComInput.h"
#include "app/Serial/RingByteSource.h"
#include "app/Serial/RingControl.h"
#include "app/Serial/VirtualSerialPort.h"
#include "app/Transcript/CorvaneDoc.h"
#include "app/Transcript/KR2ByteSource.h"
#include "app/Transcript/KR2Framing.h"
#include "app/Transcript/KRProtocol.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/shared_memory.h"
#include "platform/terminal.h"
#include "tests/app/Transcript/KR2Reference.h"

namespace {

namespace pf = nimbrel::platform;
using kr2_reference::CommandLength;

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

// A time code the CAT program may write after the cut instead of the rest of the cut
// command: 10:00:00 ("0050": low byte 0x00, high byte 0x50).
const std::string kNewTimeCode =
    "\xF9"
    "0050";
constexpr const char* kNewTimeCodeStamp = "10:00:00.00";

// How the port answers the Connect's drop request.
enum class EAnswer {
    kAtOnce,
    kStaleBusy,  // the ring's busy word was left set: the port frees it, then answers
    kLate,  // the port was stopped and answers after the gateway's time-out
};

// An item of the stream, and where it is cut: its first `cut` bytes are written before
// Connect; after it the CAT program writes the rest and words (`abandoned` false) or a new
// time code and words.
struct SCut {
    std::string name;
    std::string item;
    size_t cut;
    bool spilled;  // the ring is full, so the bytes before the cut wait in the port's spill
    bool abandoned;
    EAnswer answer;
};

void PrintTo(const SCut& c, std::ostream* os) {
    *os << c.name;
}

// Every command with parameters (their parameter bytes also command codes where they may
// be any byte), a text run and a backspace run, cut after each of their bytes.
std::vector<std::pair<std::string, std::string>> CutItems() {
    return {
        {"time_code", kTimeCode},
        {"cmd_0B", std::string("\x0B\xF9\x0E", 3) + "\xFA\x08"},
        {"new_page", std::string("\x0C\x01\x0F\x0C", 4) + "z"},
        {"cmd_0E", std::string("\x0E\xF9", 2) + "12" + std::string("\x0B\x1A\xFB\x0E\x08\x0F", 6) + "abc\xF9"},
        {"cmd_0F", std::string("\x0F\x0F\xF9\x0C", 4) + "xy" + std::string("\x0E\xFA\x0B", 3)},
        {"text", "words"},
        {"backspaces", "\x08\x08\x08"},
    };
}

std::vector<SCut> Cuts(const std::vector<EAnswer>& answers) {
    std::vector<SCut> cuts;
    for (const EAnswer answer : answers) {
        const char* how = answer == EAnswer::kAtOnce ? "" : answer == EAnswer::kStaleBusy ? "_stale_busy" : "_late";
        for (const bool spilled : {false, true}) {
            for (const bool abandoned : {false, true}) {
                for (const auto& [name, item] : CutItems()) {
                    const uint32_t length = CommandLength(static_cast<uint8_t>(item[0]));
                    EXPECT_TRUE(length <= 1 || item.size() == length) << name;
                    for (size_t cut = 1; cut <= item.size(); ++cut) {
                        cuts.push_back({name + "_after_" + std::to_string(cut) + (abandoned ? "_abandoned" : "") +
                                            (spilled ? "_spilled" : "_in_ring") + how,
                                        item, cut, spilled, abandoned, answer});
                    }
                }
            }
        }
    }
    return cuts;
}

// Whether the cut falls inside a command (after its code, before its end).
bool InCommand(const SCut& c) {
    return CommandLength(static_cast<uint8_t>(c.item[0])) > 1 && c.cut < c.item.size();
}

// What the CAT program writes after the cut.
std::string WrittenAfter(const SCut& c) {
    return (c.abandoned ? kNewTimeCode : c.item.substr(c.cut)) + kAfter;
}

// What the transcript must hold after a cut: what was written after it, behind the cut
// command's first bytes when the cut falls inside a command that is finished. A time code
// is given up when a byte that is no hexadecimal character follows the cut; a command
// whose parameters may be any byte is always finished, with whatever follows.
std::string IntendedStream(const SCut& c) {
    const bool givenUp = c.abandoned && c.item == kTimeCode;
    return (InCommand(c) && !givenUp ? c.item.substr(0, c.cut) : "") + WrittenAfter(c);
}

// The checks every cut shares: the transcript equals the intended stream's, begins with
// the text written after the cut, and its first stamp is the whole time code's or the
// local time.
void ExpectCutHandled(const SCut& c, const std::string& text) {
    EXPECT_EQ(text, ReferenceText(IntendedStream(c)));
    // A finished command with free parameters takes the new bytes as its parameters.
    if (c.abandoned && InCommand(c) && c.item != kTimeCode) return;
    const std::string words =
        c.item[0] == 'w' && !c.abandoned ? c.item.substr(c.cut) + " after the cut" : " after the cut";
    EXPECT_EQ(Characters(text).rfind(words, 0), 0u) << Characters(text) << "\n" << text;
    const char* stamp = c.abandoned                                    ? kNewTimeCodeStamp
                        : c.item == kTimeCode && c.cut < c.item.size() ? kTimeCodeStamp
                                                                       : kLocalStamp;
    EXPECT_EQ(FirstStamp(text), stamp);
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
class CPortRig : public serial_test::ClockedPortRig {
public:
    // Pumps until the port has answered `answers` requests (bounded by time).
    void PumpUntilAnswered(uint64_t answers) {
        const int64_t deadline = serial_test::NowMs() + 10000;
        while (port.DropsAnswered() < answers && serial_test::NowMs() < deadline) Pump();
        ASSERT_EQ(port.DropsAnswered(), answers);
    }
};

// The Connect, made as the gateway makes it, and answered as the case says: the parser's
// passes run while the port works. What the CAT program writes after the Connect
// (`after`) reaches the port once the port runs.
std::string ConnectAndWrite(CPortRig& rig, EAnswer answer, const std::string& after) {
    CRingByteSource source(&rig.reader, &rig.control, &rig.clock);
    CTranscript transcript(&source);
    EXPECT_TRUE(transcript.Ok());
    EXPECT_TRUE(source.Asking());
    const auto pass = [&] { (void)transcript.Text(); };
    switch (answer) {
        case EAnswer::kAtOnce:
            rig.Pump();
            EXPECT_EQ(rig.port.DropsAnswered(), 1u);
            break;
        case EAnswer::kStaleBusy: {
            // A writer that ended inside its write left the busy word set.
            rig.reader.Header()->writerBusy = 1;
            rig.Pump();
            // The cut is made, and its seam written, before the answer that waits for the
            // busy word: a reader that sees the answer sees the seam.
            EXPECT_EQ(rig.port.DropsAnswered(), 0u);
            uint8_t lead[kKR2LongestCommand];
            uint32_t length = 0;
            EXPECT_TRUE(rig.control.Seam(rig.control.RequestCount(), lead, &length));
            pass();
            rig.PumpUntilAnswered(1);
            break;
        }
        case EAnswer::kLate:
            // The port does not run: the gateway's wait ends, and its passes go on.
            pass();
            rig.clock.Advance(CRingByteSource::kAnswerTimeoutMs);
            pass();
            EXPECT_FALSE(source.Asking());
            EXPECT_TRUE(source.WatchingForLateAnswer());
            rig.WriteWhileStopped(after);
            pass();
            rig.PumpUntilAnswered(1);
            EXPECT_EQ(rig.port.DropsAnswered(), 1u);
            break;
    }
    if (answer != EAnswer::kLate) rig.Write(after);
    // The port moves what waits in its spill as the parser frees the ring.
    const std::string text = transcript.Text([&] { rig.Pump(); });
    EXPECT_FALSE(source.Asking());
    EXPECT_FALSE(source.WatchingForLateAnswer());
    return text;
}

class VirtualPortCut : public ::testing::TestWithParam<SCut> {};

TEST_P(VirtualPortCut, TheCutCommandIsFinishedOrDroppedAndNothingAfterTheCutIsLost) {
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
    ExpectCutHandled(c, ConnectAndWrite(rig, c.answer, WrittenAfter(c)));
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

INSTANTIATE_TEST_SUITE_P(EveryByte, VirtualPortCut,
                         ::testing::ValuesIn(Cuts({EAnswer::kAtOnce, EAnswer::kStaleBusy, EAnswer::kLate})),
                         [](const ::testing::TestParamInfo<SCut>& info) { return info.param.name; });

// Runs of commands whose parameter bytes look like command codes, end to end.
std::string DenseCommands(size_t bytes, uint32_t seed) {
    const uint8_t codes[] = {KR2_CMD_0B, KR2_NEW_PAGE, KR2_CMD_0E, KR2_CMD_0F, KR2_TIME, KR2_LINE_FA, KR2_CMD_FC};
    const uint8_t looksLike[] = {KR2_CMD_0B, KR2_NEW_PAGE, KR2_CMD_0E, KR2_CMD_0F, KR2_LINE_FB, KR2_CMD_FC};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < bytes) {
        uint8_t code = codes[rng() % sizeof codes];
        // Fills the last bytes with one-byte commands.
        if (s.size() + CommandLength(code) > bytes) code = KR2_CMD_FC;
        s += static_cast<char>(code);
        for (uint32_t i = 1; i < CommandLength(code); ++i) {
            s += static_cast<char>(code == KR2_TIME ? "0123456789ABCDEF"[rng() % 16]
                                                    : looksLike[rng() % sizeof looksLike]);
        }
    }
    return s;
}

// Words, which bring the port's readings into step, then 43, 44 or 45 bytes before the cut,
// or a long run, of such commands: the last bytes alone could not tell where the cut
// command began, but the port, in step since the words, knows it.
TEST(VirtualPortCutAfterADenseStream, TheCutCommandIsKnownWhateverCameBefore) {
    const std::string words = "words that bring the readings into step ";
    for (const size_t length : {size_t{43}, size_t{44}, size_t{45}, size_t{5000}}) {
        for (const auto& [name, item] : CutItems()) {
            if (CommandLength(static_cast<uint8_t>(item[0])) <= 1) continue;
            for (size_t cut = 1; cut < item.size(); ++cut) {
                for (const bool abandoned : {false, true}) {
                    SCOPED_TRACE(name + " cut after " + std::to_string(cut) + " of a stream of " +
                                 std::to_string(length) + (abandoned ? ", abandoned" : ""));
                    const SCut c{name, item, cut, false, abandoned, EAnswer::kAtOnce};
                    CPortRig rig;
                    ASSERT_NO_FATAL_FAILURE(rig.Start());
                    // The stream after the words and before the cut is `length` bytes long.
                    ASSERT_NO_FATAL_FAILURE(rig.Write(words));
                    ASSERT_NO_FATAL_FAILURE(
                        rig.Write(DenseCommands(length - cut, static_cast<uint32_t>(length + cut))));
                    ASSERT_NO_FATAL_FAILURE(rig.Write(item.substr(0, cut)));
                    ASSERT_EQ(rig.port.BytesReceived(), words.size() + length);
                    ExpectCutHandled(c, ConnectAndWrite(rig, EAnswer::kAtOnce, WrittenAfter(c)));
                }
            }
        }
    }
}

// A port started while the CAT program was inside a command (restarted; the CAT program
// writes the rest after reopening the port): the first bytes it takes are that command's
// remaining bytes, from the cut table with its command-like parameter bytes, alone or
// followed by a run of such commands, and a Connect comes next. Nothing before the port's
// first byte is known: its seam names no command while its readings disagree (and where
// they agree, they agree with the stream), so the words written after the Connect come out
// whole, stamped with the local time.
TEST(VirtualPortJoinedMidCommand, TheWordsWrittenAfterTheCutComeOutWhole) {
    for (const bool denseAfter : {false, true}) {
        for (const auto& [name, item] : CutItems()) {
            if (CommandLength(static_cast<uint8_t>(item[0])) <= 1) continue;
            for (size_t cut = 1; cut < item.size(); ++cut) {
                SCOPED_TRACE(name + ", the port's first byte its byte " + std::to_string(cut) +
                             (denseAfter ? ", then a run of commands" : ""));
                CPortRig rig;
                ASSERT_NO_FATAL_FAILURE(rig.Start());
                ASSERT_NO_FATAL_FAILURE(rig.Write(item.substr(cut)));
                if (denseAfter) {
                    ASSERT_NO_FATAL_FAILURE(rig.Write(DenseCommands(30, static_cast<uint32_t>(cut))));
                }
                const std::string text = ConnectAndWrite(rig, EAnswer::kAtOnce, kAfter);
                EXPECT_EQ(text, ReferenceText(kAfter));
                EXPECT_EQ(FirstStamp(text), kLocalStamp);
            }
        }
    }
}

// The other side: the same port, once words have brought its readings into step, finishes
// a time code that a Connect cuts, and the first line is stamped with its time.
TEST(VirtualPortJoinedMidCommand, InStepItFinishesATimeCodeCutAtConnect) {
    for (const auto& [name, item] : CutItems()) {
        if (CommandLength(static_cast<uint8_t>(item[0])) <= 1) continue;
        for (size_t cut = 1; cut < kTimeCode.size(); ++cut) {
            SCOPED_TRACE(name + " cut, then words, then a time code cut after " + std::to_string(cut));
            CPortRig rig;
            ASSERT_NO_FATAL_FAILURE(rig.Start());
            ASSERT_NO_FATAL_FAILURE(rig.Write(item.substr(1) + "words in step " + kTimeCode.substr(0, cut)));
            const std::string text = ConnectAndWrite(rig, EAnswer::kAtOnce, kTimeCode.substr(cut) + kAfter);
            EXPECT_EQ(text, ReferenceText(kTimeCode + kAfter));
            EXPECT_EQ(FirstStamp(text), kTimeCodeStamp);
        }
    }
}

// ---- the gateway's COM reader ----


// The cut at Connect falls where the COM reader stands: the bytes before it reached the
// ring (polled) or still wait in the device; the gateway's parser (no virtual port to
// ask) drains the ring when it is made.
class ComInputCut : public ::testing::TestWithParam<SCut> {};

TEST_P(ComInputCut, TheCutCommandIsFinishedAndNothingAfterTheCutIsLost) {
    const SCut& c = GetParam();
    serial_test::CComRig rig;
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

    // What comes after the cut arrives a byte at a time, each polled alone, or at once.
    const std::string after = WrittenAfter(c);
    for (size_t i = 0; i < after.size();) {
        const size_t n = c.cut % 2 == 0 ? after.size() : 1;
        ASSERT_NO_FATAL_FAILURE(rig.Arrive(after.substr(i, n)));
        ASSERT_NO_FATAL_FAILURE(rig.PollAll());
        i += n;
    }
    ExpectCutHandled(c, transcript.Text());
}

INSTANTIATE_TEST_SUITE_P(EveryByte, ComInputCut, ::testing::ValuesIn(Cuts({EAnswer::kAtOnce})),
                         [](const ::testing::TestParamInfo<SCut>& info) {
                             std::string name = info.param.name;
                             // Here "spilled" means: still in the device at the cut.
                             const size_t at = name.find("_spilled");
                             if (at != std::string::npos) name.replace(at, 8, "_in_device");
                             return name;
                         });

// The COM reader opened while the line was inside a command: the first bytes it reads are
// that command's remaining bytes, then a Connect. Its seam names no command while its
// readings disagree, so the words that arrive after the Connect come out whole.
TEST(ComInputJoinedMidCommand, TheWordsArrivingAfterTheCutComeOutWhole) {
    for (const auto& [name, item] : CutItems()) {
        if (CommandLength(static_cast<uint8_t>(item[0])) <= 1) continue;
        for (size_t cut = 1; cut < item.size(); ++cut) {
            SCOPED_TRACE(name + ", the reader's first byte its byte " + std::to_string(cut));
            serial_test::CComRig rig;
            ASSERT_NO_FATAL_FAILURE(rig.Start());
            ASSERT_NO_FATAL_FAILURE(rig.Arrive(item.substr(cut)));
            ASSERT_NO_FATAL_FAILURE(rig.PollAll());
            rig.com.DropPending();
            CRingByteSource source(&rig.ring, nullptr, &rig.time->clock);
            CTranscript transcript(&source);
            ASSERT_TRUE(transcript.Ok());
            ASSERT_NO_FATAL_FAILURE(rig.Arrive(kAfter));
            ASSERT_NO_FATAL_FAILURE(rig.PollAll());
            const std::string text = transcript.Text();
            EXPECT_EQ(text, ReferenceText(kAfter));
            EXPECT_EQ(FirstStamp(text), kLocalStamp);
        }
    }
}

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
        serial_test::CComRig com(&settings);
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

// ---- a feeder played by hand: the answer's seam words, a late answer ----

// The reader's source on a ring that a feeder played here writes and answers for. The
// stream before the cut ends inside a time code (its first two characters), and "84" and
// words follow the cut; what the source hands out is compared byte for byte.
struct SFeederCase {
    const char* name;
    enum {
        kSeam,
        kNoSeam,
        kOtherSeam,
        kNoAnswer,  // never answers; another writer writes after the time-out
        kLateAnswer,  // answers after the time-out, with its seam
        kLateAfterOtherBytes,  // another writer wrote between the time-out and the late answer
        kEarlierFeederTail,  // a feeder of an earlier make: its last bytes, from the stream's start
        kEarlierFeederGuess,  // the same, its first bytes not the stream's
        kEarlierFeederDisagree,  // the same, its readings not in step at the cut
    } feeder;
    const char* handedOut;  // what the source gives after the cut
};

void PrintTo(const SFeederCase& c, std::ostream* os) {
    *os << c.name;
}

// Writes the seam words as a feeder of an earlier make wrote them: its last bytes taken, up
// to 44, on over the final words to the object's end.
void WriteEarlierSeam(const SRingSettings& settings, uint32_t request, const std::string& tail, bool fromStart) {
    pf::SharedMemory memory;
    bool created = false;
    ASSERT_EQ(
        memory.OpenObject(CRingControl::ObjectName(settings.name), 64, 0600, pf::SharedMemory::kNoGroup, &created), 0);
    ASSERT_EQ(memory.Map(), 0);
    auto* words = static_cast<SRingControlWords*>(memory.Data());
    ASSERT_LE(tail.size(), 44u);
    words->seamInfo = static_cast<uint32_t>(tail.size()) | (fromStart ? 0x100u : 0u);
    std::memcpy(static_cast<uint8_t*>(memory.Data()) + 20, tail.data(), tail.size());
    std::atomic_ref<uint32_t>(words->seamRequest).store(request, std::memory_order_release);
    (void)memory.Close();
}

class HandFeederCut : public ::testing::TestWithParam<SFeederCase> {};

TEST_P(HandFeederCut, TheSourceFramesTheCutFromWhatItKnows) {
    const SFeederCase& c = GetParam();
    serial_test::SRingSides ring;
    ASSERT_NO_FATAL_FAILURE(ring.Open(true));

    // The stream so far ends with a time code's first bytes, all in the ring.
    const std::string old =
        "old words \xF9"
        "0C";
    ASSERT_EQ(ring.feeder.Write(static_cast<int32_t>(old.size()), old.data()), static_cast<int32_t>(old.size()));
    CRingByteSource source(&ring.reader, &ring.readerControl, &ring.clock);
    ASSERT_TRUE(source.Asking());
    uint32_t request = 0;
    ASSERT_TRUE(ring.feederControl.TakeRequest(&request));
    const auto* lead = reinterpret_cast<const uint8_t*>(
        "\xF9"
        "0C");
    std::string got;
    switch (c.feeder) {
        case SFeederCase::kSeam: ring.feederControl.SetSeam(request, lead, 3); break;
        case SFeederCase::kOtherSeam: ring.feederControl.SetSeam(request + 1, lead, 3); break;
        case SFeederCase::kEarlierFeederTail:
            ASSERT_NO_FATAL_FAILURE(WriteEarlierSeam(ring.name.Settings(), request, old, true));
            break;
        case SFeederCase::kEarlierFeederGuess:
            // 44 bytes: they run on over the final words.
            ASSERT_NO_FATAL_FAILURE(WriteEarlierSeam(ring.name.Settings(), request,
                                                     std::string(30, 'x') + "lder words " + old.substr(10), false));
            break;
        case SFeederCase::kEarlierFeederDisagree:
            // Read from its first byte, the time code is a 0x0E's parameter; from its second, a
            // 0x0B's parameters are followed by a 0x0E that takes it in as well, at another place.
            ASSERT_NO_FATAL_FAILURE(WriteEarlierSeam(
                ring.name.Settings(), request,
                std::string("\x0E\x0B\x0E\x0C\x0E\x0F\x0E\x0B\x0E\x0C\x0E\x0F\x0E\x0B\x0E\x0C", 16) + old.substr(10),
                false));
            break;
        default: break;
    }
    const bool late = c.feeder == SFeederCase::kNoAnswer || c.feeder == SFeederCase::kLateAnswer ||
                      c.feeder == SFeederCase::kLateAfterOtherBytes;
    if (late) {
        EXPECT_EQ(source.GetWaiting(), 0u);
        ring.clock.Advance(CRingByteSource::kAnswerTimeoutMs);
        // The time-out empties the ring and frames nothing: the feeder's spill may still
        // lie between the ring's last bytes and what comes next.
        got += serial_test::TakeAll(source);
        EXPECT_TRUE(source.WatchingForLateAnswer());
        if (c.feeder == SFeederCase::kLateAfterOtherBytes) {
            ASSERT_EQ(ring.feeder.Write(4, "COM "), 4);
            got += serial_test::TakeAll(source);
            ASSERT_EQ(ring.feeder.Write(4, "more"), 4);
        }
        if (c.feeder != SFeederCase::kNoAnswer) {
            ring.feederControl.SetSeam(request, lead, 3);
            ring.feederControl.Answer(request, ring.feeder.WritePoint());
        }
    } else {
        ring.feederControl.Answer(request, ring.feeder.WritePoint());
    }
    got += serial_test::TakeAll(source);
    ASSERT_EQ(ring.feeder.Write(8, "84 words"), 8);
    got += serial_test::TakeAll(source);
    EXPECT_EQ(got, c.handedOut);
    EXPECT_FALSE(source.Asking());
    EXPECT_EQ(source.WatchingForLateAnswer(), c.feeder == SFeederCase::kNoAnswer);
}

INSTANTIATE_TEST_SUITE_P(
    Feeders, HandFeederCut,
    ::testing::Values(
        // The answer carries the open command: its first bytes come first.
        SFeederCase{"seam_with_the_answer", SFeederCase::kSeam,
                    "\xF9"
                    "0C84 words"},
        // A feeder that knows no seam words: the cut is left as it falls.
        SFeederCase{"no_seam_words", SFeederCase::kNoSeam, "84 words"},
        // Seam words of another request are not this cut's.
        SFeederCase{"seam_of_another_request", SFeederCase::kOtherSeam, "84 words"},
        // No answer ever: the ring's last bytes frame nothing.
        SFeederCase{"no_answer", SFeederCase::kNoAnswer, "84 words"},
        // An answer after the time-out: its seam frames its cut.
        SFeederCase{"late_answer", SFeederCase::kLateAnswer,
                    "\xF9"
                    "0C84 words"},
        // Bytes another writer wrote before the late answer come first, then the cut.
        SFeederCase{"late_answer_after_other_bytes", SFeederCase::kLateAfterOtherBytes,
                    "COM more\xF9"
                    "0C84 words"},
        // An earlier feeder's last bytes from the stream's start frame it exactly.
        SFeederCase{"earlier_feeder_tail", SFeederCase::kEarlierFeederTail,
                    "\xF9"
                    "0C84 words"},
        // Its 44 last bytes of a longer stream: the readings agree at the words.
        SFeederCase{"earlier_feeder_tail_guessed", SFeederCase::kEarlierFeederGuess,
                    "\xF9"
                    "0C84 words"},
        // Readings that disagree name no command: the cut is left as it falls.
        SFeederCase{"earlier_feeder_tail_in_doubt", SFeederCase::kEarlierFeederDisagree, "84 words"}),
    [](const ::testing::TestParamInfo<SFeederCase>& info) { return std::string(info.param.name); });

// A time code cut at the seam and given up: each byte that may follow the cut, in the
// ring at once or one at a time, either finishes it or drops it, never both. For each
// lead length (the time code's first 1, 2, 3, 4 bytes), whether its first bytes are handed
// out ahead of the bytes after the cut: only where the characters the time code still
// needs are all time code characters.
TEST(HandFeederCut, ACutTimeCodeWaitsForTheBytesThatJudgeIt) {
    struct SAfter {
        std::string after;
        bool kept[4];  // after a lead of 1, 2, 3, 4 bytes
    };
    const SAfter rows[] = {
        // The space stands where its 3rd character (lead 1) or its 4th (lead 2) should be.
        {"84 words", {false, false, true, true}},
        {"8x words", {false, false, false, true}},
        {"\xF9"
         "0050 words",
         {false, false, false, false}},
        {" words", {false, false, false, false}},
        {"8\x08 words", {false, false, false, true}},
        {"84C0 words", {true, true, true, true}},
        {"84c: words", {false, true, true, true}},
    };
    for (uint32_t leadLength = 1; leadLength <= 4; ++leadLength) {
        for (const SAfter& row : rows) {
            for (const bool byteByByte : {false, true}) {
                SCOPED_TRACE("lead " + std::to_string(leadLength) + ", then \"" + row.after + "\"" +
                             (byteByByte ? " a byte at a time" : ""));
                serial_test::SRingSides ring;
                ASSERT_NO_FATAL_FAILURE(ring.Open(true));
                CRingByteSource source(&ring.reader, &ring.readerControl, &ring.clock);
                uint32_t request = 0;
                ASSERT_TRUE(ring.feederControl.TakeRequest(&request));
                ring.feederControl.SetSeam(request, reinterpret_cast<const uint8_t*>(kTimeCode.data()), leadLength);
                ring.feederControl.Answer(request, ring.feeder.WritePoint());
                std::string got;
                for (size_t i = 0; i < row.after.size(); i += byteByByte ? 1 : row.after.size()) {
                    const std::string piece = row.after.substr(i, byteByByte ? 1 : row.after.size());
                    ASSERT_EQ(ring.feeder.Write(static_cast<int32_t>(piece.size()), piece.data()),
                              static_cast<int32_t>(piece.size()));
                    got += serial_test::TakeAll(source);
                }
                EXPECT_EQ(got, (row.kept[leadLength - 1] ? kTimeCode.substr(0, leadLength) : "") + row.after);
            }
        }
    }
}

}  // namespace
