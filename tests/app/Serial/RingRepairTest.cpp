// A damaged ring header never costs a session, in one process: a table of headers damaged
// field by field, met at a clean start by each of the three ways a start empties the ring
// (the virtual port answers the drop request, no feeder answers, the feeder stays silent
// until the time-out). After the start the header is whole and empty, a stream written
// after it arrives whole and in order, and each side says once, in exact words, what was
// wrong and who made it whole. A header damaged while input flows is said once by each
// side; the port keeps what it reads, and the next start repairs the header. The port
// sleeps on its control object in a thread of its own (NIMBREL_THREADED).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "SerialTestSupport.h"
#include "app/Serial/RingByteSource.h"
#include "app/Serial/RingControl.h"
#include "app/Serial/SerialRingBuffer.h"
#include "app/Serial/VirtualSerialPort.h"
#include "platform/clock.h"

namespace {

namespace pf = nimbrel::platform;

// The header's words by index: total size, data start, data end, read, write, writer flag.
enum EField {
    kTotal,
    kStart,
    kEnd,
    kRead,
    kWrite,
    kBusy
};

struct SDamage {
    const char* name;
    std::vector<std::pair<EField, int32_t>> words;  // written over a working header
    const char* fault;  // what the programs say is wrong
};

const SDamage kDamages[] = {
    {"read_offset_past_the_ring", {{kRead, 70000}}, "its read offset 70000 lies outside the data, 24 to 65559"},
    {"read_offset_at_data_end", {{kRead, 65560}}, "its read offset 65560 lies outside the data, 24 to 65559"},
    {"read_offset_negative", {{kRead, -5}}, "its read offset -5 lies outside the data, 24 to 65559"},
    {"read_offset_in_the_header", {{kRead, 4}}, "its read offset 4 lies outside the data, 24 to 65559"},
    {"write_offset_at_data_end", {{kWrite, 65560}}, "its write offset 65560 lies outside the data, 24 to 65559"},
    {"write_offset_most_negative",
     {{kWrite, INT32_MIN}},
     "its write offset -2147483648 lies outside the data, 24 to 65559"},
    {"write_offset_largest", {{kWrite, INT32_MAX}}, "its write offset 2147483647 lies outside the data, 24 to 65559"},
    {"total_size_zero", {{kTotal, 0}}, "its total size is 0, not 65560"},
    {"total_size_one_less", {{kTotal, 65559}}, "its total size is 65559, not 65560"},
    {"total_size_larger", {{kTotal, 1 << 24}}, "its total size is 16777216, not 65560"},
    {"data_start_zero", {{kStart, 0}}, "its data start is 0, not 24"},
    {"data_end_larger", {{kEnd, 1 << 20}}, "its data end is 1048576, not 65560"},
    {"start_and_end_swapped",
     {{kStart, 65560}, {kEnd, 24}},
     "its data start is 65560, not 24, and its data end is 24, not 65560"},
    {"writer_flag_2", {{kBusy, 2}}, "its writer flag is 2, neither 0 nor 1"},
    {"writer_flag_negative", {{kBusy, -1}}, "its writer flag is -1, neither 0 nor 1"},
    {"all_zero",
     {{kTotal, 0}, {kStart, 0}, {kEnd, 0}, {kRead, 0}, {kWrite, 0}, {kBusy, 0}},
     "its total size is 0, not 65560, and its data start is 0, not 24, and its data end is 0, not 65560, and its "
     "read offset 0 lies outside the data, 24 to 65559, and its write offset 0 lies outside the data, 24 to 65559"},
};

// How the clean start empties the ring.
enum class EStart {
    PortAnswers,  // the virtual port carries out the drop request
    NoFeeder,  // nobody carries out requests; a plain writer feeds the ring
    TimeOut,  // a feeder announced itself but never answers
};

const char* StartName(EStart s) {
    return s == EStart::PortAnswers ? "port_answers" : s == EStart::NoFeeder ? "no_feeder" : "time_out";
}

void PrintTo(const SDamage& d, std::ostream* os) {
    *os << d.name;
}
void PrintTo(EStart s, std::ostream* os) {
    *os << StartName(s);
}

// What the reader says at a start that met `fault`.
std::string ReaderSays(EStart start, const std::string& fault) {
    switch (start) {
        case EStart::PortAnswers:
            return "the ring's damaged header (" + fault +
                   ") was rewritten whole and empty by the virtual port for this clean start";
        case EStart::NoFeeder:
            return "the ring's damaged header (" + fault + ") is rewritten whole and empty for this clean start";
        case EStart::TimeOut: break;
    }
    return "the virtual port did not answer the request to drop old input; only the ring is emptied, and its "
           "damaged header (" +
           fault + ") is rewritten whole and empty";
}
std::string PortSaysDamaged(const std::string& fault) {
    return "the ring's header is damaged (" + fault +
           "); input waits here until the gateway's next Connect, which repairs the header and drops what waited";
}
std::string PortSaysMended(const std::string& fault) {
    return "the ring's damaged header (" + fault +
           ") is rewritten whole and empty at the gateway's request for a "
           "clean start";
}
std::string ReaderSaysDamaged(const std::string& fault) {
    return "the ring's header is damaged (" + fault + "); no input arrives until the next Connect, which repairs it";
}

// Distinct bytes, so that a lost, doubled or moved piece shows.
std::string Stream(size_t bytes, char tag) {
    std::string s;
    for (int i = 0; s.size() < bytes; ++i) s += std::string(1, tag) + std::to_string(i) + " ";
    s.resize(bytes);
    return s;
}

// A ring, its reader's view and control object, and the feeding side of one way to start:
// the virtual port on a pseudo-terminal, or a plain writer's view (with a silent feeder
// beside it for the time-out). The manual clock is the port's and the reader's.
class CRig {
public:
    explicit CRig(EStart start) : m_start(start) { pf::SetClock(&clock); }
    ~CRig() {
        if (m_terminal >= 0) ::close(m_terminal);
        pf::SetClock(nullptr);
    }

    void Open() {
        ASSERT_EQ(reader.Open(), 0);
        ASSERT_EQ(writer.Open(), 0);
        ASSERT_EQ(control.Open(), 0);
        if (m_start == EStart::TimeOut) {
            ASSERT_EQ(m_silent.Open(), 0);
            ASSERT_EQ(m_silent.AnnounceFeeder(), 0);
        }
        if (m_start != EStart::PortAnswers) return;
        CVirtualSerialPort::SOptions options;
        options.folder = m_dir.path;
        options.ring = m_name.Settings();
        port.SetNoticeSink([this](const std::string& t) { portSaid.push_back(t); });
        ASSERT_EQ(port.Start(options), 0) << port.Message();
        m_terminal = ::open(port.TerminalPath().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(m_terminal, 0);
    }

    // Writes `bytes` as the CAT program does: into the port's terminal, pumping (the clock
    // standing) until the port has read them all; or straight into the ring, which must take
    // them (`ringTakes`) or refuse them as damaged.
    void Write(const std::string& bytes, bool ringTakes = true) {
        if (m_start != EStart::PortAnswers) {
            const int32_t n = writer.Write(static_cast<int32_t>(bytes.size()), bytes.data());
            ASSERT_EQ(n, ringTakes ? static_cast<int32_t>(bytes.size()) : kRingOutOfRange);
            return;
        }
        const uint64_t target = port.BytesReceived() + bytes.size();
        const int64_t deadline = serial_test::NowMs() + 10000;
        for (size_t done = 0; port.BytesReceived() < target && serial_test::NowMs() < deadline;) {
            const ssize_t w = done < bytes.size() ? ::write(m_terminal, bytes.data() + done, bytes.size() - done) : 0;
            done += w > 0 ? static_cast<size_t>(w) : 0;
            bool held = false;
            ASSERT_EQ(port.Pump(&held), 0);
            if (port.BytesReceived() < target) serial_test::PauseMs(1);
        }
        ASSERT_EQ(port.BytesReceived(), target);
    }

    // One look 10 ms later: the port (when there is one) pumps.
    void Look() {
        clock.Advance(10);
        bool held = false;
        if (m_start == EStart::PortAnswers) {
            ASSERT_EQ(port.Pump(&held), 0);
        }
    }

    // A Connect: the reader's source for it, stepped (a look at a time, up to 3 s of the
    // clock) until its clean start is over, as the parser's passes step it.
    std::unique_ptr<CRingByteSource> Connect() {
        auto source = std::make_unique<CRingByteSource>(&reader, &control, &clock);
        source->SetNoticeSink([this](const std::string& t) { readerSaid.push_back(t); });
        for (const uint32_t end = clock.tick + 3000; clock.tick < end && source->Starting();) {
            EXPECT_EQ(source->GetWaiting(), 0u);
            Look();
        }
        EXPECT_FALSE(source->Starting());
        return source;
    }

    // Writes the damage over the header, as a faulty program would.
    void Damage(const SDamage& d) {
        for (const auto& [field, value] : d.words) {
            std::atomic_ref<int32_t>(reinterpret_cast<int32_t*>(reader.Header())[field]).store(value);
        }
    }
    std::vector<int32_t> HeaderWords() const {
        const int32_t* w = reinterpret_cast<const int32_t*>(reader.Header());
        return std::vector<int32_t>(w, w + 6);
    }

    // Writes `stream` in pieces after a start and takes what arrives after each; what the
    // reader got.
    std::string Relay(CRingByteSource& source, const std::string& stream) {
        std::string got;
        for (size_t at = 0; at < stream.size(); at += 7001) {
            Write(stream.substr(at, 7001));
            Look();
            got += serial_test::TakeAll(source);
        }
        return got;
    }

private:
    EStart m_start;
    serial_test::UniqueRing m_name;
    serial_test::TempDir m_dir;
    CRingControl m_silent{m_name.Settings()};
    int m_terminal = -1;

public:
    pf::ManualClock clock;
    CSerialRingBuffer reader{kRingMappingSize, m_name.Settings()};
    CSerialRingBuffer writer{kRingMappingSize, m_name.Settings()};
    CRingControl control{m_name.Settings()};
    CVirtualSerialPort port;
    std::vector<std::string> portSaid, readerSaid;
};

const std::vector<int32_t> kWholeAndEmpty = {65560, 24, 65560, 24, 24, 0};

// After a start that met `fault`: the header is whole and empty, `bytes` written after
// the start arrive whole and in order, and the reader (and the port, when it answered)
// said what such a start says, once.
void ExpectCleanStart(CRig& rig, CRingByteSource& source, EStart start, const std::string& fault, size_t bytes) {
    EXPECT_EQ(rig.HeaderWords(), kWholeAndEmpty);
    EXPECT_EQ(rig.reader.HeaderFault(), "");
    const std::string stream = Stream(bytes, 'n');
    EXPECT_EQ(rig.Relay(source, stream), stream);
    EXPECT_EQ(rig.readerSaid, std::vector<std::string>({ReaderSays(start, fault)}));
    if (start == EStart::PortAnswers) {
        EXPECT_EQ(rig.portSaid, std::vector<std::string>({PortSaysDamaged(fault), PortSaysMended(fault)}));
    }
}

class RingRepairAtStart : public ::testing::TestWithParam<std::tuple<SDamage, EStart>> {};

// Old bytes in the ring, the header damaged, more old bytes (refused by the ring), then a
// clean start: the header is whole and empty, 150 kB written after it (across the ring's
// edge twice) arrive whole and in order, and the messages are the ones expected, once.
TEST_P(RingRepairAtStart, TheHeaderIsMadeWholeAndNothingAfterTheStartIsLost) {
    const auto& [damage, start] = GetParam();
    CRig rig(start);
    ASSERT_NO_FATAL_FAILURE(rig.Open());
    ASSERT_NO_FATAL_FAILURE(rig.Write(Stream(3000, 'o')));
    rig.Damage(damage);
    EXPECT_EQ(rig.reader.HeaderFault(), damage.fault);
    ASSERT_NO_FATAL_FAILURE(rig.Write(Stream(357, 'p'), false));

    const std::unique_ptr<CRingByteSource> source = rig.Connect();
    ExpectCleanStart(rig, *source, start, damage.fault, 150000);
    if (start == EStart::PortAnswers) {
        EXPECT_EQ(rig.port.DropsAnswered(), 1u);
        EXPECT_EQ(rig.port.HeadersMended(), 1u);
        EXPECT_EQ(rig.port.BytesDiscarded(), 357u);
        EXPECT_EQ(rig.port.BytesDropped(), 0u);
        EXPECT_EQ(rig.port.BytesSpilled(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, RingRepairAtStart,
                         ::testing::Combine(::testing::ValuesIn(kDamages),
                                            ::testing::Values(EStart::PortAnswers, EStart::NoFeeder, EStart::TimeOut)),
                         [](const ::testing::TestParamInfo<RingRepairAtStart::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    StartName(std::get<1>(info.param));
                         });

class RingDamagedWhileFlowing : public ::testing::TestWithParam<std::tuple<SDamage, EStart>> {};

// A session that flows, then the header is damaged: each side says so once however often
// it looks, the port keeps what it reads (nothing dropped), and the next start makes the
// header whole; what is written after that start arrives whole.
TEST_P(RingDamagedWhileFlowing, EachSideSaysSoOnceAndTheNextStartRepairs) {
    const auto& [damage, start] = GetParam();
    CRig rig(start);
    ASSERT_NO_FATAL_FAILURE(rig.Open());
    std::unique_ptr<CRingByteSource> source = rig.Connect();
    const std::string first = Stream(20000, 'a');
    EXPECT_EQ(rig.Relay(*source, first), first);

    rig.Damage(damage);
    for (int piece = 0; piece < 20; ++piece) {
        ASSERT_NO_FATAL_FAILURE(rig.Write(Stream(100, 'w'), false));
        for (int look = 0; look < 10; ++look) {
            EXPECT_EQ(serial_test::TakeAll(*source), "");
            ASSERT_NO_FATAL_FAILURE(rig.Look());
        }
    }
    EXPECT_EQ(rig.readerSaid, std::vector<std::string>({ReaderSaysDamaged(damage.fault)}));
    if (start == EStart::PortAnswers) {
        EXPECT_EQ(rig.portSaid, std::vector<std::string>({PortSaysDamaged(damage.fault)}));
        EXPECT_EQ(rig.port.BytesSpilled(), 2000u);
        EXPECT_EQ(rig.port.BytesDropped(), 0u);
    }

    // The next start: what waited was written before it and is dropped with the rest.
    rig.readerSaid.clear();
    source = rig.Connect();
    ExpectCleanStart(rig, *source, start, damage.fault, 90000);
    if (start == EStart::PortAnswers) {
        EXPECT_EQ(rig.port.BytesDiscarded(), 2000u);
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, RingDamagedWhileFlowing,
                         ::testing::Combine(::testing::Values(kDamages[0], kDamages[7], kDamages[12], kDamages[13]),
                                            ::testing::Values(EStart::PortAnswers, EStart::NoFeeder)),
                         [](const ::testing::TestParamInfo<RingDamagedWhileFlowing::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    StartName(std::get<1>(info.param));
                         });

// The writer flag set (1) on a damaged header. A live writer's hold: the reader's start
// rewrites nothing under it and waits until the writer lets go. A writer that died
// holding it: the port frees the flag once it stood still for 200 ms, then makes the
// header whole and answers.
TEST(RingRepair, TheHeaderIsRewrittenOnlyWhileNoWriterHoldsTheFlag) {
    {
        CRig rig(EStart::NoFeeder);
        ASSERT_NO_FATAL_FAILURE(rig.Open());
        rig.Damage(kDamages[0]);
        std::atomic_ref<int32_t> flag(rig.reader.Header()->writerBusy);
        flag.store(1);
        CRingByteSource source(&rig.reader, &rig.control, &rig.clock);
        source.SetNoticeSink([&rig](const std::string& t) { rig.readerSaid.push_back(t); });
        for (int look = 0; look < 100; ++look) {
            EXPECT_EQ(source.GetWaiting(), 0u);
            rig.clock.Advance(10);
        }
        EXPECT_TRUE(source.Starting());
        EXPECT_EQ(rig.HeaderWords(), std::vector<int32_t>({65560, 24, 65560, 70000, 24, 1}));
        EXPECT_TRUE(rig.readerSaid.empty());
        flag.store(0);  // the writer's copy ends
        EXPECT_EQ(source.GetWaiting(), 0u);
        EXPECT_FALSE(source.Starting());
        EXPECT_EQ(rig.HeaderWords(), kWholeAndEmpty);
        EXPECT_EQ(rig.readerSaid, std::vector<std::string>({ReaderSays(EStart::NoFeeder, kDamages[0].fault)}));
        ASSERT_NO_FATAL_FAILURE(rig.Write("after"));
        EXPECT_EQ(serial_test::TakeAll(source), "after");
    }
    {
        CRig rig(EStart::PortAnswers);
        ASSERT_NO_FATAL_FAILURE(rig.Open());
        rig.Damage(kDamages[0]);
        std::atomic_ref<int32_t>(rig.reader.Header()->writerBusy).store(1);
        const std::unique_ptr<CRingByteSource> source = rig.Connect();
        EXPECT_EQ(rig.HeaderWords(), kWholeAndEmpty);
        EXPECT_EQ(rig.port.StaleBusyFreed(), 1u);
        EXPECT_EQ(rig.portSaid, std::vector<std::string>({PortSaysMended(kDamages[0].fault)}));
        EXPECT_EQ(rig.readerSaid, std::vector<std::string>({ReaderSays(EStart::PortAnswers, kDamages[0].fault)}));
        const std::string stream = Stream(70000, 's');
        EXPECT_EQ(rig.Relay(*source, stream), stream);
    }
}

}  // namespace
