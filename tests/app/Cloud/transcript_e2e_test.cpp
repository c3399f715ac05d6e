// The whole road with no window: a generated KR2 stream, slice by slice, into the parser,
// the transcript document and its working file saved in place, the pump reading the
// file's change log, TLS to the test cloud server on loopback. The server's copy must be
// the working file byte for byte, also across a dropped connection. The stream travels
// through a shared-memory serial ring of the test's own name, as a CAT program's bytes do.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>

#include "app/Cloud/SyncPump.h"
#include "app/Cloud/TranscriptSyncSource.h"
#include "app/Serial/RingByteSource.h"
#include "app/Serial/SerialRingBuffer.h"
#include "app/Transcript/CorvaneDoc.h"
#include "app/Transcript/KR2ByteSource.h"
#include "app/Transcript/KRProtocol.h"
#include "cloud_test_support.h"
#include "tests/test_run.h"
#include "tools/kr2gen/KR2Generator.h"

namespace cloudtest {
namespace {

using nimbrel::cloud::CCloudLink;
using nimbrel::cloud::CSyncPump;
using nimbrel::cloud::CTranscriptSyncSource;
using nimbrel::cloud::ELinkStart;
using nimbrel::cloud::SCloudSettings;

SRingSettings TestRing() {
    SRingSettings s;
    s.name = std::string("Global\\nimbrel-cloud-test-") + NIMBREL_TEST_RUN_TOKEN + "-" + std::to_string(getpid());
    return s;
}

class TranscriptEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (Python().empty()) GTEST_SKIP() << "python3 is not installed";
        if (OpensslTool().empty()) GTEST_SKIP() << "openssl is not installed";
        ASSERT_TRUE(MakeIdentity(m_dir, "ca.key", &m_id));
        bool unsupported = false;
        const bool started =
            m_server.Start({"--cert", m_id.cert, "--key", m_id.key, "--out", m_dir.File("copy.bin")}, &unsupported);
        if (unsupported) GTEST_SKIP() << "this OpenSSL does not speak TLS 1.0";
        ASSERT_TRUE(started);
        m_clock.tick = 5000;
        ASSERT_EQ(m_reader.Open(), 0);
        ASSERT_EQ(m_writer.Open(), 0);
        ASSERT_TRUE(m_doc.OnNewDocument());
        m_parser.AttachDocument(&m_doc);
    }

    void TearDown() override { (void)CSerialRingBuffer::Unlink(m_ringName.name); }

    SCloudSettings Settings() const {
        SCloudSettings s;
        s.host = "127.0.0.1";
        s.port = static_cast<uint16_t>(m_server.Port());
        s.pinnedModulusHex = m_id.modulus;
        s.password = u"secret12";
        return s;
    }

    std::string WorkingFile() { return m_doc.GetXMLFile()->ReadAll(); }
    bool CopyEqual() { return ReadText(m_dir.File("copy.bin")) == WorkingFile(); }

    // One 125 ms slice of the stream, then one tick. The clock moves on only once the server's
    // TCP has what was sent (the gateway's stall rule is not to run ahead of it).
    void Slices(int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return !BytesWaitOnTheServer(m_link); }));
            const std::string bytes = m_generator.Next(125);
            ASSERT_EQ(m_writer.Write(static_cast<int32_t>(bytes.size()), bytes.data()), int32_t(bytes.size()));
            m_clock.Advance(125);
            m_pump.OnSyncTick();
            m_server.Drain();
        }
    }

    bool Until(const std::function<bool()>& done) {
        return RunUntil(m_pump, m_link, m_server, done, 20000, &m_clock,
                        [this] { return ServerPacedStep(m_link, m_pump); });
    }

    CTempDir m_dir;
    SServerIdentity m_id;
    CCloudServer m_server;
    nimbrel::platform::ManualClock m_clock;
    CCloudLink m_link{&m_clock};
    CSyncPump m_pump{&m_link, &m_clock};
    CCorvaneDoc m_doc;
    SRingSettings m_ringName = TestRing();
    CSerialRingBuffer m_reader{kRingMappingSize, m_ringName};
    CSerialRingBuffer m_writer{kRingMappingSize, m_ringName};
    CRingByteSource m_stream{&m_reader};
    CKRProtocolKR2 m_parser{&m_stream};
    CTranscriptSyncSource m_source{&m_doc, &m_parser};
    CKR2Generator m_generator;
};

TEST_F(TranscriptEndToEnd, StreamForManyTicksGivesAnEqualServerCopy) {
    ASSERT_EQ(m_pump.Connect(&m_source, Settings()), ELinkStart::Started);
    ASSERT_TRUE(Until([&] { return m_link.IsLoggedIn(); }));
    Slices(400);  // 50 s of writing
    ASSERT_TRUE(Until([&] { return CopyEqual(); }));
    EXPECT_GT(WorkingFile().size(), 2000u);
    EXPECT_GE(m_server.Count("CHANGE "), 20u);
    EXPECT_EQ(m_server.Count("ERROR"), 0u);
    EXPECT_EQ(m_link.Counters().protocolErrors, 0u);
}

TEST_F(TranscriptEndToEnd, DropMidStreamKeepWritingEqualAfterReconnect) {
    ASSERT_EQ(m_pump.Connect(&m_source, Settings()), ELinkStart::Started);
    ASSERT_TRUE(Until([&] { return m_link.IsLoggedIn(); }));
    Slices(120);
    m_server.Command("DROP");
    ASSERT_TRUE(RunUntil(m_pump, m_link, m_server, [&] { return !m_link.IsLoggedIn(); }));
    Slices(80);  // 10 s of writing while the link is down and comes back
    ASSERT_TRUE(Until([&] { return m_link.Counters().logins >= 2 && CopyEqual(); }));
    Slices(80);
    ASSERT_TRUE(Until([&] { return CopyEqual(); }));
    EXPECT_EQ(m_server.Count("ERROR"), 0u);
}

}  // namespace
}  // namespace cloudtest
