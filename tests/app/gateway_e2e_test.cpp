// The gateway program end to end with its text view, as a script runs it: the virtual
// serial port companion publishes its port, the program (a child process, with a settings
// file made for the run that points it at the test cloud server on 127.0.0.1 and pins the
// server's test key) finds that port, connects when told to, and a generated KR2 stream
// written into the port's terminal reaches the server. The server's copy must hold the
// same transcript text as the same stream run through the parser in this process (read
// with libxml2), and its check of the final CRC must pass. Run on a terminal whose output
// the user stopped, the gateway goes on all the same. Run from an interactive shell with job
// control (bash, and dash, which does not put the terminal's settings back at a stop), the
// password stays hidden through Ctrl-Z, SIGSTOP, bg and fg.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Serial/SerialTestSupport.h"
#include "app/Dialogs/CorvaneToCloudDlg.h"
#include "app/Serial/RingControl.h"
#include "app/Serial/SerialRingBuffer.h"
#include "app/Transcript/CorvaneDoc.h"
#include "app/Transcript/KR2ByteSource.h"
#include "app/Transcript/KRProtocol.h"
#include "cloud_test_support.h"
#include "platform/file_io.h"
#include "platform/terminal.h"
#include "platform/text_codec.h"
#include "tests/test_run.h"
#include "tools/kr2gen/KR2Generator.h"
#include "xml_text.h"

extern char** environ;

namespace {

using cloudtest::CCloudServer;
using cloudtest::CTempDir;

int64_t NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A child process with pipes on its standard input and output (the serial tests' helper).
using CChild = serial_test::Child;

using xmltext::BodyText;

// The words of the document's paragraphs and headings, read with libxml2: a paragraph's or
// heading's end, a line break and a space element part words.
void CollectWords(xmlNodePtr n, bool inParagraph, std::string* text) {
    for (xmlNodePtr c = n->children; c != nullptr; c = c->next) {
        if (c->type == XML_TEXT_NODE && inParagraph) {
            *text += reinterpret_cast<const char*>(c->content);
        } else if (c->type == XML_ELEMENT_NODE) {
            const std::string name = reinterpret_cast<const char*>(c->name);
            if (name == "s" || name == "line-break" || name == "tab") *text += ' ';
            CollectWords(c, inParagraph || name == "p" || name == "h", text);
            if (name == "p" || name == "h") *text += '\n';
        }
    }
}

std::vector<std::string> BodyWords(const std::string& xml) {
    std::vector<std::string> words;
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "copy.xml", nullptr, XML_PARSE_NONET);
    if (doc == nullptr) return words;
    std::string text;
    CollectWords(xmlDocGetRootElement(doc), false, &text);
    xmlFreeDoc(doc);
    std::string word;
    for (const char ch : text + " ") {
        if (ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += ch;
        }
    }
    return words;
}

// The steno stamps' times (vtx:ts, "HH:MM:SS.cc") in document order, read with libxml2.
std::vector<std::string> Stamps(const std::string& xml) {
    std::vector<std::string> stamps;
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "copy.xml", nullptr, XML_PARSE_NONET);
    if (doc == nullptr) return stamps;
    std::vector<xmlNodePtr> stack{xmlDocGetRootElement(doc)};
    while (!stack.empty()) {
        xmlNodePtr n = stack.back();
        stack.pop_back();
        if (n == nullptr || n->type != XML_ELEMENT_NODE) continue;
        if (xmlStrcmp(n->name, BAD_CAST "steno") == 0) {
            for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
                if (xmlStrcmp(a->name, BAD_CAST "ts") != 0) continue;
                xmlChar* value = xmlNodeListGetString(doc, a->children, 1);
                stamps.push_back(value ? reinterpret_cast<const char*>(value) : "");
                xmlFree(value);
            }
        }
        // Children pushed last first, so that they are taken in document order.
        std::vector<xmlNodePtr> children;
        for (xmlNodePtr c = n->children; c != nullptr; c = c->next) children.push_back(c);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    xmlFreeDoc(doc);
    return stamps;
}

// The same stream through the parser in this process, in one piece; with `ended`, read to its
// end as a run's end reads it (the parser's final read).
std::string ReferenceXml(const std::string& stream, bool ended = false) {
    CCorvaneDoc doc;
    if (!doc.OnNewDocument()) return {};
    CKR2MemorySource source;
    CKRProtocolKR2 parser(&source);
    parser.AttachDocument(&doc);
    parser.Parse();
    source.Push(stream);
    for (int i = 0; i < 1000 && parser.GetBufferedCount() + source.GetWaiting() > 0; ++i) parser.Parse();
    if (ended) {
        parser.BeginFinalRead();
        // A pass takes a bounded piece: a large stream takes many.
        for (size_t i = 0; i < stream.size() + 100 && !parser.FinalReadDone(); ++i) parser.Parse();
    }
    return doc.GetXMLFile()->ReadAll();
}

class GatewayEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (cloudtest::Python().empty()) GTEST_SKIP() << "python3 is not installed (the test cloud server)";
        if (cloudtest::OpensslTool().empty()) GTEST_SKIP() << "openssl is not installed (the server's certificate)";
        ASSERT_TRUE(cloudtest::MakeIdentity(m_dir, "ca.key", &m_id));
        bool unsupported = false;
        std::vector<std::string> args = {"--cert", m_id.cert, "--key", m_id.key, "--out", m_dir.File("copy.bin")};
        args.insert(args.end(), m_serverOptions.begin(), m_serverOptions.end());
        const bool started = m_server.Start(args, &unsupported);
        if (unsupported) GTEST_SKIP() << "this OpenSSL does not speak TLS 1.0";
        ASSERT_TRUE(started);
        m_ring = std::string("Global\\nimbrel-gateway-e2e-") + NIMBREL_TEST_RUN_TOKEN + "-" + std::to_string(getpid());
        ASSERT_EQ(mkdir(m_dir.File("run").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(m_dir.File("tmp").c_str(), 0700), 0);
        const std::string settings = "[Settings]\nHost=127.0.0.1\nPort=" + std::to_string(m_server.Port()) +
                                     "\nPinnedKeyModulus=" + m_id.modulus + "\nRingName=" + m_ring + "\n";
        ASSERT_EQ(system(("mkdir -p '" + m_dir.File("config/Vellory/Nimbrel") + "'").c_str()), 0);
        ASSERT_EQ(
            nimbrel::platform::WriteFileAtomically(m_dir.File("config/Vellory/Nimbrel/Nimbrel.ini"), settings, 0600),
            0);
    }
    void TearDown() override {
        m_gateway.Stop();
        m_port.Stop();
        (void)CSerialRingBuffer::Unlink(m_ring);
    }

    std::vector<std::string> Environment() const {
        std::vector<std::string> env = {"HOME=" + m_dir.Path(),
                                        "XDG_CONFIG_HOME=" + m_dir.File("config"),
                                        "XDG_RUNTIME_DIR=" + m_dir.File("run"),
                                        "TMPDIR=" + m_dir.File("tmp"),
                                        "PATH=/usr/bin:/bin",
                                        "LANG=C.UTF-8"};
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* v = getenv(keep)) env.push_back(std::string(keep) + "=" + v);
        }
        return env;
    }

    // Runs until done() holds, the children's and the server's output taken as it comes.
    bool Until(const std::function<bool()>& done, int maxMs = 30000) {
        const int64_t deadline = NowMs() + maxMs;
        while (NowMs() < deadline) {
            m_gateway.Drain();
            m_port.Drain();
            m_server.Drain();
            if (done()) return true;
            const timespec t{0, 20000000};
            nanosleep(&t, nullptr);
        }
        return false;
    }

    // Starts the virtual port on the test's ring: its link and terminal from its first line.
    ::testing::AssertionResult StartPort(std::string* link, std::string* terminal, const std::string& spill = "") {
        std::vector<std::string> args = {NIMBREL_VIRTUAL_PORT, "--folder", m_dir.File("run/nimbrel"), "--ring", m_ring};
        if (!spill.empty()) args.insert(args.end(), {"--spill", spill});
        if (!m_port.Start(args, Environment())) {
            return ::testing::AssertionFailure() << "the virtual port did not start";
        }
        if (!serial_test::PortLine(m_port, link, terminal)) return ::testing::AssertionFailure() << m_port.Transcript();
        return ::testing::AssertionSuccess();
    }

    // Writes `pieces` pieces of `generator`'s stream (half a second of realtime each) into
    // `fd`, `gapMs` apart, then closes it; the stream written.
    std::string WriteStream(int fd, CKR2Generator& generator, int pieces, int gapMs) {
        std::string stream;
        for (int i = 0; i < pieces; ++i) {
            const std::string piece = generator.Next(500);
            EXPECT_EQ(write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
            stream += piece;
            Until([] { return false; }, gapMs);
        }
        close(fd);
        return stream;
    }

    // Whether the server's copy comes to hold the text of `stream` (as the parser in this
    // process makes it) within `maxMs`; says what it holds when it does not.
    ::testing::AssertionResult CopyHoldsTextOf(const std::string& stream, int maxMs = 30000) {
        const std::string expected = BodyText(ReferenceXml(stream));
        if (expected.size() <= 200) return ::testing::AssertionFailure() << "the stream holds too little text";
        if (Until([&] { return BodyText(cloudtest::ReadText(m_dir.File("copy.bin"))) == expected; }, maxMs)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "server copy text:\n"
                                             << BodyText(cloudtest::ReadText(m_dir.File("copy.bin"))) << "\nexpected:\n"
                                             << expected << "\n"
                                             << m_gateway.Transcript() << m_port.Transcript();
    }

    // Connect, with the session code and password the test server takes: the gateway says
    // it is connected, and the server saw its login.
    void ConnectAndAwaitLogin() {
        m_gateway.Write("connect\nab12\nsecret12\n");
        ASSERT_TRUE(Until([&] { return m_gateway.Has("status: Connected.") && m_server.Count("LOGIN ") > 0; }))
            << m_gateway.Transcript();
    }

    // Disconnect, confirmed: the final message reaches the server, and its CRC matches the
    // server's copy.
    void DisconnectWithFinal() {
        m_gateway.Write("disconnect\nok\n");
        ASSERT_TRUE(Until([&] { return m_server.Count("FINAL ") > 0 && m_gateway.Has("button: Connect"); }))
            << m_gateway.Transcript();
        for (const std::string& l : m_server.Lines()) {
            if (l.rfind("FINAL ", 0) == 0) {
                EXPECT_NE(l.find(" OK"), std::string::npos) << l;
            }
        }
    }

    // The port and the text view started, connected, and 15 s of `generator`'s stream
    // written into the port, which the server's copy then holds: the port's terminal, open
    // for writing, in `*fd`, and the stream in `*stream`.
    void ConnectAndWriteFirstWords(CKR2Generator& generator, int* fd, std::string* stream) {
        std::string terminal, link;
        ASSERT_TRUE(StartPort(&link, &terminal));
        ASSERT_TRUE(m_gateway.Start({NIMBREL_PROGRAM, "--text"}, Environment()));
        ASSERT_TRUE(Until([&] { return m_gateway.Has("port: Connect your CAT software to serial port: " + link); }))
            << m_gateway.Transcript();
        ASSERT_NO_FATAL_FAILURE(ConnectAndAwaitLogin());
        *fd = open(terminal.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(*fd, 0) << terminal;
        for (int i = 0; i < 30; ++i) *stream += generator.Next(500);
        ASSERT_EQ(write(*fd, stream->data(), stream->size()), static_cast<ssize_t>(stream->size()));
        ASSERT_TRUE(CopyHoldsTextOf(*stream));
    }

    // The server drops the connection and refuses new ones; then `pieces` half seconds of
    // `generator`'s stream and a word it has nowhere else ("closingwordofthetest") are
    // written into the port (`*since`), and the port's terminal is closed.
    void DropThenWriteWords(CKR2Generator& generator, int pieces, int fd, std::string* since) {
        m_server.Command("REFUSE");
        m_server.Command("DROP");
        ASSERT_TRUE(Until([&] { return m_server.Has("DROPPED") && LastStatus() == "status: Lost Connection!"; }))
            << m_gateway.Transcript();
        for (int i = 0; i < pieces; ++i) *since += generator.Next(500);
        *since += " closingwordofthetest";
        ASSERT_EQ(write(fd, since->data(), since->size()), static_cast<ssize_t>(since->size()));
        close(fd);
    }

    // Whether every final message the server read had the CRC of its copy.
    bool FinalsOk() const {
        for (const std::string& l : m_server.Lines())
            if (l.rfind("FINAL ", 0) == 0 && l.find(" OK") == std::string::npos) return false;
        return true;
    }

    // The gateway's last status line so far, or "".
    std::string LastStatus() const {
        for (auto l = m_gateway.lines.rbegin(); l != m_gateway.lines.rend(); ++l) {
            if (l->rfind("status: ", 0) == 0) return *l;
        }
        return {};
    }

    // The file the log says keeps the transcript, or "".
    std::string KeptFile() const {
        const std::string head = "nimbrel: cloud link: the whole transcript is kept in ";
        for (const std::string& l : m_gateway.lines)
            if (l.rfind(head, 0) == 0) return l.substr(head.size());
        return {};
    }

    // The kept file is in the data folder (0700), is the gateway's alone (0600) and holds the
    // text of `stream`; the log's word from which the server's copy may lack it is right: the
    // words before it are the server's, and the log quotes the words from it on.
    ::testing::AssertionResult KeptFileHoldsTextOf(const std::string& stream) {
        const std::string folder = m_dir.File(".local/share/Vellory/Nimbrel");
        const std::string kept = KeptFile();
        if (kept.rfind(folder + "/", 0) != 0) return ::testing::AssertionFailure() << "kept in \"" << kept << "\"";
        struct stat st {};
        if (stat(folder.c_str(), &st) != 0 || (st.st_mode & 0777) != 0700)
            return ::testing::AssertionFailure() << "folder mode " << std::oct << (st.st_mode & 0777);
        if (stat(kept.c_str(), &st) != 0 || (st.st_mode & 0777) != 0600)
            return ::testing::AssertionFailure() << "file mode " << std::oct << (st.st_mode & 0777);
        const std::string xml = cloudtest::ReadText(kept);
        if (BodyText(xml) != BodyText(ReferenceXml(stream, true)))
            return ::testing::AssertionFailure() << "the kept file's text differs:\n" << BodyText(xml);
        const std::vector<std::string> words = BodyWords(xml);
        const std::vector<std::string> server = BodyWords(cloudtest::ReadText(m_dir.File("copy.bin")));
        const std::string head = "nimbrel: cloud link: the server's copy may lack the transcript from word ";
        std::string line;
        for (const std::string& l : m_gateway.lines)
            if (l.rfind(head, 0) == 0) line = l;
        if (line.empty()) return ::testing::AssertionFailure() << "no word named\n" << m_gateway.Transcript();
        const size_t word = std::stoul(line.substr(head.size()));
        if (word < 1 || word > words.size() || word - 1 > server.size())
            return ::testing::AssertionFailure()
                   << line << " (kept " << words.size() << ", server " << server.size() << " words)";
        for (size_t i = 0; i + 1 < word; ++i) {
            if (words[i] != server[i])
                return ::testing::AssertionFailure() << line << ": word " << i + 1 << " differs from the server's";
        }
        std::string from;
        for (size_t i = word - 1; i < words.size() && i < word + 5; ++i) from += (from.empty() ? "" : " ") + words[i];
        if (line.find("from \"" + from + "\"") == std::string::npos)
            return ::testing::AssertionFailure() << line << "\nexpected from \"" << from << "\"";
        return ::testing::AssertionSuccess();
    }

    CTempDir m_dir;
    cloudtest::SServerIdentity m_id;
    // Options of the test cloud server beyond its identity and copy (set before SetUp).
    std::vector<std::string> m_serverOptions;
    CCloudServer m_server;
    std::string m_ring;
    CChild m_port, m_gateway;
};

// What the text view says at a first close while a run goes on (its input is a pipe).
const std::string kCloseNotice =
    "note: The program ends once the text written before this close has been read and sent to the server, or the "
    "log says what it may lack. The reading ends at the stream's end, after 5 seconds without input, or after 60 "
    "seconds of reading (time in which the program is stopped does not count); then the sending is given up "
    "after 10 seconds in which none of it reaches the server. Send quit again or a stop signal to end it now: the "
    "words not read yet are lost, and the log names "
    "the file that keeps what the server may lack.";

TEST_F(GatewayEndToEnd, TextViewRelaysAKr2StreamToTheCloudServer) {
    std::string terminal, link;
    ASSERT_TRUE(StartPort(&link, &terminal));

    // Standard input is a pipe, not a terminal: the text view reads one line each.
    ASSERT_TRUE(m_gateway.Start({NIMBREL_PROGRAM}, Environment()));
    ASSERT_TRUE(Until([&] { return m_gateway.Has("port: Connect your CAT software to serial port: " + link); }))
        << m_gateway.Transcript();
    EXPECT_TRUE(m_gateway.Has("Nimbrel: using the text view (no display)."));
    // The dialog shows its status after the port, so the line may still be on its way.
    EXPECT_TRUE(Until([&] { return LastStatus() == "status: No Connection."; })) << m_gateway.Transcript();

    ASSERT_NO_FATAL_FAILURE(ConnectAndAwaitLogin());
    EXPECT_TRUE(m_server.Has("LOGIN 0 8") || m_server.Count("LOGIN ") > 0);
    EXPECT_TRUE(m_gateway.Has("button: Disconnect"));

    // 30 s of realtime writing, in half-second pieces, into the port's terminal.
    const int fd = open(terminal.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << terminal;
    CKR2Generator generator;
    ASSERT_TRUE(CopyHoldsTextOf(WriteStream(fd, generator, 60, 20)));
    EXPECT_TRUE(m_gateway.HasPrefix("data: "));

    ASSERT_NO_FATAL_FAILURE(DisconnectWithFinal());
    EXPECT_EQ(m_server.Count("ERROR"), 0u);
    EXPECT_TRUE(Until([&] { return LastStatus() == "status: No Connection."; })) << m_gateway.Transcript();

    m_gateway.Write("quit\n");
    EXPECT_EQ(m_gateway.WaitExit(10000), 0) << m_gateway.Transcript();
    // Nothing of the password reached the settings file.
    const std::string file = cloudtest::ReadText(m_dir.File("config/Vellory/Nimbrel/Nimbrel.ini"));
    EXPECT_EQ(file.find("secret12"), std::string::npos);
    EXPECT_NE(file.find("SessionCode=AB12"), std::string::npos) << file;
}

// A Connect whose login the server refuses (it ends the connection at the login, as for a
// wrong password), then quit, with no word written: nothing was lost, so the program ends
// with status 0, says no report, keeps no file, and the next start names nothing.
TEST_F(GatewayEndToEnd, ARefusedLoginThenQuitWithNoWordWrittenEndsWithStatusZeroAndKeepsNothing) {
    std::string terminal, link;
    ASSERT_TRUE(StartPort(&link, &terminal));
    m_server.Command("AFTERLOGIN reset all");
    ASSERT_TRUE(Until([&] { return m_server.Has("DONE AFTERLOGIN"); }));
    ASSERT_TRUE(m_gateway.Start({NIMBREL_PROGRAM}, Environment()));
    ASSERT_TRUE(Until([&] { return LastStatus() == "status: No Connection."; })) << m_gateway.Transcript();
    m_gateway.Write("connect\nab12\nwrongpassword\n");
    ASSERT_TRUE(Until([&] { return m_server.Has("HELD_RESET"); })) << m_gateway.Transcript();
    m_gateway.Write("quit\n");
    EXPECT_EQ(m_gateway.WaitExit(30000), 0) << m_gateway.Transcript();
    EXPECT_EQ(m_gateway.Count("Not delivered"), 0u) << m_gateway.Transcript();
    const std::string folder = m_dir.File(".local/share/Vellory/Nimbrel");
    std::error_code ec;
    EXPECT_TRUE(!std::filesystem::exists(folder, ec) || std::filesystem::is_empty(folder, ec)) << folder;
    CChild again;
    ASSERT_TRUE(again.Start({NIMBREL_PROGRAM, "--text"}, Environment()));
    ASSERT_TRUE(Until([&] {
        again.Drain();
        return again.HasPrefix("port: ");
    })) << again.Transcript();
    EXPECT_FALSE(again.HasPrefix("note: ")) << again.Transcript();
    again.Write("quit\n");
    EXPECT_EQ(again.WaitExit(10000), 0) << again.Transcript();
}

// A server that refuses the session code or password ends the session at the login (status 7
// as its answer): the status line says that they were refused, not that the session ended, and
// a Disconnect and a Connect with another password log in.
TEST_F(GatewayEndToEnd, ARefusedPasswordIsSaidOnTheStatusLine) {
    std::string terminal, link;
    ASSERT_TRUE(StartPort(&link, &terminal));
    m_server.Command("AFTERLOGIN refuse 1");
    ASSERT_TRUE(Until([&] { return m_server.Has("DONE AFTERLOGIN"); }));
    ASSERT_TRUE(m_gateway.Start({NIMBREL_PROGRAM}, Environment()));
    ASSERT_TRUE(Until([&] { return LastStatus() == "status: No Connection."; })) << m_gateway.Transcript();
    m_gateway.Write("connect\nab12\nwrongpassword\n");
    ASSERT_TRUE(Until([&] {
        return LastStatus() ==
               "status: The server refused the session code or password: Disconnect, then Connect and type them again.";
    })) << m_gateway.Transcript();
    EXPECT_FALSE(m_gateway.Has("status: The server ended the session.")) << m_gateway.Transcript();
    m_gateway.Write("disconnect\nok\n");
    ASSERT_TRUE(Until([&] { return m_gateway.Has("button: Connect") && LastStatus() == "status: No Connection."; }))
        << m_gateway.Transcript();
    m_gateway.Write("connect\nab12\nrightpassword\n");
    ASSERT_TRUE(Until([&] { return LastStatus() == "status: Connected." && m_server.Count("LOGIN ") == 2; }))
        << m_gateway.Transcript();
    m_gateway.Write("quit\n");
    EXPECT_EQ(m_gateway.WaitExit(30000), 0) << m_gateway.Transcript();
}

std::string OldWords(size_t bytes) {
    static const char* const kWords[] = {"testimony ", "of ", "letter ", "out ", "men ", "omega ", "kappa "};
    std::string s;
    for (size_t i = 0; s.size() < bytes; ++i) s += kWords[i % 7];
    s.resize(bytes);
    return s;
}

// Old input written while the gateway is idle (more than the ring holds, so the rest
// waits in the virtual port's spill) is dropped at Connect, and what is written after
// Connect arrives alone: the server's copy holds the new stream's text and nothing else.
// Where the old input ends inside a command that the CAT program finishes after Connect,
// the transcript has the whole command and no byte of it as text: a time code cut so
// begins the transcript with the words after it, stamped with its time.
//
// A time code that the old input ends inside and that the CAT program gives up, writing a
// whole new one after Connect, is dropped: the transcript begins with the words after the
// new one, stamped with its time. So also when the old input ran past the port's spill
// (its end dropped there), or was written before the gateway started. And a port that
// answers the Connect only after the gateway's wait ran out (it was stopped) still has
// its cut framed.
struct SStaleCase {
    const char* name;
    std::string old;  // written before Connect (more than the ring holds), or nothing
    bool staleBusy = false;  // the ring's busy word was left set by a writer that died
    std::string cut = "";  // the first bytes of a command that `old` ends with, when finished
    std::string rest =
        "";  // what is written at once after Connect: the cut command's rest, or a new time code, and words
    int32_t inRing = 65535;  // what the ring holds of `old` before Connect
    std::string spill = "";  // the port's --spill, or its default
    bool oldBeforeGateway = false;  // `old` is written before the gateway starts
    bool portStopped = false;  // the port is stopped from before Connect until the gateway's wait ran out
    const char* firstStamp = "16:32:24.00";  // the transcript's first stamp when `rest` is given
};

// A time code (16:32:24), cut after its code and two of its four characters, and its rest
// with the first line's words.
std::string TimeCodeHead() {
    return CKR2Generator::TimeCode(16 * 3600 + 32 * 60 + 24).substr(0, 3);
}
std::string TimeCodeRest() {
    return CKR2Generator::TimeCode(16 * 3600 + 32 * 60 + 24).substr(3) + " first words of the day\xFA";
}

void PrintTo(const SStaleCase& c, std::ostream* os) {
    *os << c.name;
}

class GatewayCleanStart : public GatewayEndToEnd, public ::testing::WithParamInterface<SStaleCase> {};

TEST_P(GatewayCleanStart, ConnectDropsWhatWasWrittenBeforeItTheSpillIncluded) {
    const SStaleCase& c = GetParam();
    SRingSettings settings;
    settings.name = m_ring;
    CSerialRingBuffer ring(kRingMappingSize, settings);
    ASSERT_EQ(ring.Open(), 0);
    // The header a writer killed inside its write leaves: {65560, 24, 65560, 24, 24, 1}.
    if (c.staleBusy) ring.Header()->writerBusy = 1;
    std::string link, terminal;
    ASSERT_TRUE(StartPort(&link, &terminal, c.spill));
    CRingControl control(settings);
    ASSERT_EQ(control.Open(), 0);
    const auto answered = [&](uint32_t requests) {
        uint32_t request = 0;
        return !control.TakeRequest(&request) && request >= requests;
    };
    const int fd = open(terminal.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << terminal;

    // Writes the old input, and waits until the port has read all of it from its terminal
    // (what it read after a request would count as new) and the ring holds what it can.
    const auto writeOld = [&] {
        const int64_t before = m_port.BytesRead();
        ASSERT_GE(before, 0);
        for (size_t done = 0; done < c.old.size();) {
            const ssize_t n = write(fd, c.old.data() + done, c.old.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
        if (c.old.empty()) return;
        ASSERT_TRUE(Until([&] { return m_port.BytesRead() - before >= static_cast<int64_t>(c.old.size()); }))
            << m_port.BytesRead() - before;
        ASSERT_TRUE(Until([&] { return ring.GetUsedBytes() == c.inRing; })) << ring.GetUsedBytes();
    };
    if (c.oldBeforeGateway) {
        ASSERT_NO_FATAL_FAILURE(writeOld());
    }
    ASSERT_TRUE(m_gateway.Start({NIMBREL_PROGRAM, "--text"}, Environment()));
    ASSERT_TRUE(Until([&] { return m_gateway.Has("port: Connect your CAT software to serial port: " + link); }))
        << m_gateway.Transcript();
    // The port has answered the gateway's start (so the old stream's cut at the ring's edge
    // is where the case puts it).
    ASSERT_TRUE(Until([&] { return answered(1); })) << m_port.Transcript();
    if (!c.oldBeforeGateway) {
        ASSERT_NO_FATAL_FAILURE(writeOld());
    }

    SKR2GeneratorOptions options;
    options.startSecond = 14 * 3600;
    CKR2Generator generator(options);
    const std::string fresh = c.rest + generator.Next(4000);
    if (c.portStopped) {
        // The port answers only after the gateway's wait for it ran out; meanwhile the new
        // input waits in its terminal.
        ASSERT_TRUE(m_port.Signal(SIGSTOP));
        m_gateway.Write("connect\nab12\nsecret12\n");
        ASSERT_TRUE(Until([&] { return m_gateway.Has("status: Connected.") && m_gateway.Count("did not answer") > 0; }))
            << m_gateway.Transcript();
        ASSERT_EQ(write(fd, fresh.data(), fresh.size()), static_cast<ssize_t>(fresh.size()));
        ASSERT_TRUE(m_port.Signal(SIGCONT));
        ASSERT_TRUE(Until([&] { return answered(2); })) << m_port.Transcript();
    } else {
        m_gateway.Write("connect\nab12\nsecret12\n");
        ASSERT_TRUE(Until([&] { return m_gateway.Has("status: Connected.") && answered(2); }))
            << m_gateway.Transcript() << m_port.Transcript();
        ASSERT_EQ(write(fd, fresh.data(), fresh.size()), static_cast<ssize_t>(fresh.size()));
    }
    close(fd);

    const std::string reference = ReferenceXml(c.cut + fresh);
    const std::string expected = BodyText(reference);
    ASSERT_GT(expected.size(), 20u);
    // A cut time code, finished or given up for a new one: the words after it begin the
    // transcript, stamped with its time (a stream that begins with a time code has no
    // stamp of the local time).
    const bool startsWithTimeCode = !c.rest.empty();
    if (startsWithTimeCode) {
        ASSERT_EQ(expected.rfind(" first words of the day", 0), 0u) << expected;
        ASSERT_EQ(Stamps(reference).front(), c.firstStamp);
    }
    ASSERT_TRUE(Until(
        [&] {
            const std::string copy = cloudtest::ReadText(m_dir.File("copy.bin"));
            return BodyText(copy) == expected && (!startsWithTimeCode || Stamps(copy) == Stamps(reference));
        },
        15000))
        << "server copy text:\n"
        << BodyText(cloudtest::ReadText(m_dir.File("copy.bin"))) << "\nexpected:\n"
        << expected << "\n"
        << m_gateway.Transcript() << m_port.Transcript();
    // A late answer is said, with the time-out before it; nothing else about the ring.
    EXPECT_EQ(m_gateway.Count("serial ring"), c.portStopped ? 2u : 0u) << m_gateway.Transcript();
    EXPECT_EQ(m_gateway.Count("answered the request to drop old input late"), c.portStopped ? 1u : 0u)
        << m_gateway.Transcript();
    EXPECT_EQ(m_port.Count("writer flag stayed set"), c.staleBusy ? 1u : 0u) << m_port.Transcript();
    m_gateway.Write("quit\n");
}

// A time code given up: its first characters, and the new one written after Connect.
std::string GivenUpTimeCode() {
    return "\xF9"
           "0A";
}
std::string NewTimeCodeAndWords() {
    return "\xF9"
           "0050 first words of the day\xFA";
}

INSTANTIATE_TEST_SUITE_P(
    Stale, GatewayCleanStart,
    ::testing::Values(
        // Three rings' worth of words, cut mid-word.
        SStaleCase{"words_past_the_ring", OldWords(200000)},
        // The ring's edge falls inside a time code: its last two characters wait in the spill.
        SStaleCase{"time_code_cut_at_the_ring_edge", OldWords(65532) + CKR2Generator::TimeCode(10 * 3600 + 7)},
        // Nothing old, but the ring's busy word is stuck: the port frees it.
        SStaleCase{"busy_word_left_set", "", true},
        // Connect falls inside a time code whose first bytes reached the ring.
        SStaleCase{"time_code_cut_by_connect_in_the_ring", OldWords(300) + TimeCodeHead(), false, TimeCodeHead(),
                   TimeCodeRest(), 303},
        // Only its code reached the ring: its two characters wait in the spill
        // (or are still on their way through the port) at Connect.
        SStaleCase{"time_code_cut_by_connect_partly_spilled", OldWords(65534) + TimeCodeHead(), false, TimeCodeHead(),
                   TimeCodeRest()},
        // The old input runs past the port's spill, its end (a time code's first
        // bytes) dropped there; the CAT program writes a new time code.
        SStaleCase{"time_code_given_up_past_the_spill", OldWords(65535 + 65536 + 1000) + GivenUpTimeCode(), false, "",
                   NewTimeCodeAndWords(), 65535, "64K", false, false, "10:00:00.00"},
        // The old input was written before the gateway started.
        SStaleCase{"time_code_given_up_before_the_gateway_started", OldWords(300) + GivenUpTimeCode(), false, "",
                   NewTimeCodeAndWords(), 303, "", true, false, "10:00:00.00"},
        // The port answers only after the gateway's wait ran out, the old input's
        // time code partly in the ring, partly in the spill.
        SStaleCase{"time_code_cut_answered_late", OldWords(65534) + TimeCodeHead(), false, TimeCodeHead(),
                   TimeCodeRest(), 65535, "", false, true},
        // The same, finished with the ring's last bytes the time code's first.
        SStaleCase{"time_code_cut_in_the_ring_answered_late", OldWords(65532) + TimeCodeHead(), false, TimeCodeHead(),
                   TimeCodeRest(), 65535, "", false, true}),
    [](const ::testing::TestParamInfo<SStaleCase>& info) { return std::string(info.param.name); });

// A ring whose busy word a killed writer left set, the port and the gateway started on
// it, Connect as soon as the gateway shows its first status and the stream at once after
// the Connect's request: nothing written after it is lost while the port watches and
// frees the word, neither the text nor the first time code (the first line's stamp is
// the stream's, not the local time), whether the stream comes at 225 words a minute or a
// minute's worth at a time.
struct SBusyConnectCase {
    const char* name;
    uint32_t firstMs;  // the realtime the first piece holds
    uint32_t pieceMs;  // the realtime each later piece holds
    int pieces;
    int gapMs;  // the pause after each piece
    const char* firstStamp;  // the stream's first time code, as a stamp
};

void PrintTo(const SBusyConnectCase& c, std::ostream* os) {
    *os << c.name;
}

class GatewayBusyConnect : public GatewayEndToEnd, public ::testing::WithParamInterface<SBusyConnectCase> {};

TEST_P(GatewayBusyConnect, NothingWrittenAfterConnectIsLostWhileAStaleBusyWordIsFreed) {
    SRingSettings settings;
    settings.name = m_ring;
    CSerialRingBuffer ring(kRingMappingSize, settings);
    ASSERT_EQ(ring.Open(), 0);
    ring.Header()->writerBusy = 1;
    std::string link, terminal;
    ASSERT_TRUE(StartPort(&link, &terminal));
    const int fd = open(terminal.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << terminal;
    CRingControl control(settings);
    ASSERT_EQ(control.Open(), 0);

    ASSERT_TRUE(m_gateway.Start({NIMBREL_PROGRAM, "--text"}, Environment()));
    ASSERT_TRUE(Until([&] { return m_gateway.Has("status: No Connection."); }, 20000)) << m_gateway.Transcript();
    m_gateway.Write("connect\nab12\nsecret12\n");
    // The gateway's start asked first; the Connect's request is the second.
    ASSERT_TRUE(Until([&] { return control.RequestCount() >= 2; }, 20000)) << m_gateway.Transcript();

    SKR2GeneratorOptions options;
    options.startSecond = 10 * 3600;
    CKR2Generator generator(options);
    std::string stream;
    for (int i = 0; i < GetParam().pieces; ++i) {
        const std::string piece = generator.Next(i == 0 ? GetParam().firstMs : GetParam().pieceMs);
        ASSERT_EQ(write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        stream += piece;
        const timespec gap{0, GetParam().gapMs * 1000000L};
        nanosleep(&gap, nullptr);
    }
    close(fd);

    const std::string reference = ReferenceXml(stream);
    const std::string expected = BodyText(reference);
    const std::vector<std::string> stamps = Stamps(reference);
    ASSERT_GT(expected.size(), 20u);
    ASSERT_FALSE(stamps.empty());
    ASSERT_EQ(stamps.front(), GetParam().firstStamp);
    ASSERT_TRUE(Until(
        [&] {
            const std::string copy = cloudtest::ReadText(m_dir.File("copy.bin"));
            return BodyText(copy) == expected && Stamps(copy) == stamps;
        },
        15000))
        << "server copy text:\n"
        << BodyText(cloudtest::ReadText(m_dir.File("copy.bin"))) << "\nexpected:\n"
        << expected << "\nfirst stamp: "
        << (Stamps(cloudtest::ReadText(m_dir.File("copy.bin"))).empty()
                ? std::string("none")
                : Stamps(cloudtest::ReadText(m_dir.File("copy.bin"))).front())
        << "\n"
        << m_gateway.Transcript() << m_port.Transcript();
    EXPECT_EQ(m_port.Count("writer flag stayed set"), 1u) << m_port.Transcript();
    EXPECT_EQ(m_gateway.Count("serial ring"), 0u) << m_gateway.Transcript();
    m_gateway.Write("quit\n");
}

INSTANTIATE_TEST_SUITE_P(StaleBusy, GatewayBusyConnect,
                         ::testing::Values(
                             // 225 words a minute as they are written, from the first word (with the
                             // first time code) on.
                             SBusyConnectCase{"realtime_225_wpm", 300, 100, 30, 100, "10:00:00.00"},
                             // A minute of text every 20 ms: kilobytes within the port's watch.
                             // (The generator's time codes of such a piece begin at its end.)
                             SBusyConnectCase{"a_minute_every_20_ms", 60000, 60000, 30, 20, "10:01:00.00"}),
                         [](const ::testing::TestParamInfo<SBusyConnectCase>& info) {
                             return std::string(info.param.name);
                         });

// The gateway's start drops what was written before it, the port's spill included: after
// three rings' worth of old words, the first bytes written after the start are all that
// the gateway counts as received.
TEST_F(GatewayEndToEnd, StartDropsWhatWasWrittenBeforeItTheSpillIncluded) {
    std::string link, terminal;
    ASSERT_TRUE(StartPort(&link, &terminal));
    SRingSettings settings;
    settings.name = m_ring;
    CSerialRingBuffer ring(kRingMappingSize, settings);
    ASSERT_EQ(ring.Open(), 0);
    const int fd = open(terminal.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << terminal;
    const std::string old = OldWords(200000);
    for (size_t done = 0; done < old.size();) {
        const ssize_t n = write(fd, old.data() + done, old.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<size_t>(n);
    }
    ASSERT_TRUE(Until([&] { return ring.GetUsedBytes() == 65535; })) << ring.GetUsedBytes();

    ASSERT_TRUE(m_gateway.Start({NIMBREL_PROGRAM, "--text"}, Environment()));
    ASSERT_TRUE(Until([&] { return m_gateway.Has("port: Connect your CAT software to serial port: " + link); }))
        << m_gateway.Transcript();
    CRingControl control(settings);
    ASSERT_EQ(control.Open(), 0);
    ASSERT_TRUE(Until([&] {
        uint32_t request = 0;
        return !control.TakeRequest(&request) && request >= 1 && ring.GetUsedBytes() == 0;
    })) << ring.GetUsedBytes()
        << m_port.Transcript();
    ASSERT_EQ(write(fd, "hello", 5), 5);
    close(fd);
    EXPECT_TRUE(Until([&] { return m_gateway.Has("data:  5 Bytes Received..."); })) << m_gateway.Transcript();
    m_gateway.Write("quit\n");
}

// A ring whose header holds a read offset outside the ring, {65560, 24, 65560, 70000, 24, 0},
// when the port and the gateway start on it, and again (with bytes written behind it) when
// the gateway connects: each time the port makes the header whole and says so, the gateway
// says who did, and a stream written after Connect reaches the server's copy whole. Neither
// program says the port did not answer, nor that input was lost.
TEST_F(GatewayEndToEnd, ADamagedRingHeaderIsMadeWholeAtStartAndAtConnect) {
    SRingSettings settings;
    settings.name = m_ring;
    CSerialRingBuffer ring(kRingMappingSize, settings);
    ASSERT_EQ(ring.Open(), 0);
    const auto damage = [&ring] { std::atomic_ref<int32_t>(ring.Header()->readOffset).store(70000); };
    const auto words = [&ring] {
        const int32_t* w = reinterpret_cast<const int32_t*>(ring.Header());
        return std::vector<int32_t>(w, w + 6);
    };
    damage();
    ASSERT_EQ(words(), std::vector<int32_t>({65560, 24, 65560, 70000, 24, 0}));
    const std::string fault = "(its read offset 70000 lies outside the data, 24 to 65559)";
    const std::string portMended = "nimbrel-virtual-port: the ring's damaged header " + fault +
                                   " is rewritten whole and empty at the gateway's request for a clean start";
    const std::string gatewayMended = "the ring's damaged header " + fault +
                                      " was rewritten whole and empty by the virtual port for this clean start";

    std::string link, terminal;
    ASSERT_TRUE(StartPort(&link, &terminal));
    ASSERT_TRUE(m_gateway.Start({NIMBREL_PROGRAM, "--text"}, Environment()));
    ASSERT_TRUE(Until([&] { return m_gateway.Has("note: Serial ring: " + gatewayMended); }))
        << m_gateway.Transcript() << m_port.Transcript();
    EXPECT_EQ(ring.HeaderFault(), "");

    // Damaged again while the gateway is idle: what the CAT program writes now waits in the port.
    damage();
    const int fd = open(terminal.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << terminal;
    const std::string old = OldWords(357);
    ASSERT_EQ(write(fd, old.data(), old.size()), static_cast<ssize_t>(old.size()));
    ASSERT_TRUE(Until([&] {
        return m_port.Has("nimbrel-virtual-port: the ring's header is damaged " + fault +
                          "; input waits here until the gateway's next Connect, which repairs the header and drops "
                          "what waited");
    })) << m_port.Transcript();

    m_gateway.Write("connect\nab12\nsecret12\n");
    ASSERT_TRUE(Until([&] { return m_gateway.Has("status: Connected.") && m_port.Count(portMended) == 2; }))
        << m_gateway.Transcript() << m_port.Transcript();

    // About four seconds of writing, 20 s of realtime text with its time codes.
    SKR2GeneratorOptions options;
    options.startSecond = 9 * 3600;
    CKR2Generator generator(options);
    ASSERT_TRUE(CopyHoldsTextOf(WriteStream(fd, generator, 40, 100), 15000));
    EXPECT_EQ(ring.HeaderFault(), "");
    EXPECT_NE(words()[3], 70000);

    m_gateway.Write("quit\n");
    EXPECT_EQ(m_gateway.WaitExit(10000), 0) << m_gateway.Transcript();
    EXPECT_EQ(m_port.Terminate(), 0) << m_port.Transcript();
    // Each says so once per damage, and nothing else about the ring.
    EXPECT_EQ(m_port.Count("header"), 3u) << m_port.Transcript();
    EXPECT_EQ(m_port.Count(portMended), 2u) << m_port.Transcript();
    EXPECT_EQ(m_port.Count("lost"), 0u) << m_port.Transcript();
    EXPECT_EQ(m_port.Count("dropped"), 0u) << m_port.Transcript();
    EXPECT_EQ(m_gateway.Count("header"), 2u) << m_gateway.Transcript();
    EXPECT_EQ(m_gateway.Count("nimbrel: serial ring: " + gatewayMended), 1u) << m_gateway.Transcript();
    EXPECT_EQ(m_gateway.Count("did not answer"), 0u) << m_gateway.Transcript();
}

// Without a virtual port the program cannot do its work: it says so, counts down and ends
// with status 1, so that a script sees the failure.
TEST_F(GatewayEndToEnd, WithoutAVirtualPortTheProgramCountsDownAndEnds) {
    ASSERT_TRUE(m_gateway.Start({NIMBREL_PROGRAM, "--text"}, Environment()));
    EXPECT_EQ(m_gateway.WaitExit(30000), 1);
    m_gateway.Drain();
    EXPECT_TRUE(m_gateway.Has("Nimbrel: using the text view (--text given).")) << m_gateway.Transcript();
    EXPECT_TRUE(m_gateway.Has("port: ERROR: Cannot find Virtual Serial Port!"));
    EXPECT_TRUE(
        m_gateway.Has("message: ERROR: Cannot find Vellory Virtual Serial Port. Reinstallation may be necessary."));
    EXPECT_TRUE(m_gateway.Has("status: Exit in 4 seconds."));
    EXPECT_TRUE(m_gateway.Has("status: Exit in 1 second."));
}

// A connected gateway's empty "~kr" file in its temporary folder: a second gateway that
// starts beside it (and ends, as the ring is taken) leaves it alone; once the first one is
// killed, the file it left is removed by the next gateway's start, before any Connect.
TEST_F(GatewayEndToEnd, AKilledGatewaysWorkingFileGoesAtTheNextStartWhileARunningOnesStays) {
    std::string terminal, link;
    ASSERT_TRUE(StartPort(&link, &terminal));
    const auto workingFiles = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.File("tmp"))) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("~kr", 0) == 0) names.push_back(entry.path().string());
        }
        return names;
    };
    ASSERT_TRUE(m_gateway.Start({NIMBREL_PROGRAM, "--text"}, Environment()));
    ASSERT_TRUE(Until([&] { return LastStatus() == "status: No Connection."; })) << m_gateway.Transcript();
    m_gateway.Write("connect\nab12\nsecret12\n");
    ASSERT_TRUE(Until([&] { return m_gateway.Has("status: Connected."); })) << m_gateway.Transcript();
    const std::vector<std::string> running = workingFiles();
    ASSERT_EQ(running.size(), 1u);

    CChild second;
    ASSERT_TRUE(second.Start({NIMBREL_PROGRAM, "--text"}, Environment()));
    EXPECT_EQ(second.WaitExit(), 1) << second.Transcript();
    EXPECT_EQ(workingFiles(), running);
    EXPECT_EQ(m_gateway.WaitExit(0), -1) << m_gateway.Transcript();

    ASSERT_EQ(::kill(m_gateway.Pid(), SIGKILL), 0);
    EXPECT_EQ(m_gateway.WaitExit(), 128 + SIGKILL);
    ASSERT_EQ(workingFiles(), running);
    struct stat st {};
    ASSERT_EQ(::stat(running[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);

    CChild next;
    ASSERT_TRUE(next.Start({NIMBREL_PROGRAM, "--text"}, Environment()));
    ASSERT_NE(next.WaitLine("status: No Connection."), "") << next.Transcript();
    EXPECT_TRUE(workingFiles().empty());
    next.Write("quit\n");
    EXPECT_EQ(next.WaitExit(10000), 0) << next.Transcript();
}

// A gateway started before its companion finds the port when it comes, while the exit
// countdown runs: the companion started a second later, or both started while another
// process holds the ring's users lock exclusively (stopped while it removes the ring) for
// 0.4 or 1.5 s, so that both wait for it. The countdown stops; a session still connected
// when the countdown would have ended the program relays the port's stream and ends the
// proper way at Disconnect, with the final message; "quit" then ends the program with
// status 0.
struct SLatePortCase {
    const char* name;
    int companionAfterMs;  // the companion starts this long after the gateway
    int holdMs;  // the users lock is held this long after both started (0: not held)
};

void PrintTo(const SLatePortCase& c, std::ostream* os) {
    *os << c.name;
}

class GatewayLatePort : public GatewayEndToEnd, public ::testing::WithParamInterface<SLatePortCase> {};

TEST_P(GatewayLatePort, APortThatAppearsDuringTheCountdownIsFoundAndTheSessionEndsWithItsGoodbye) {
    const SLatePortCase& c = GetParam();
    const std::string object = CSerialRingBuffer::ObjectName(m_ring);
    int held = -1;
    if (c.holdMs > 0) {
        held = serial_test::HoldUsersLock(object, kRingMappingSize);
        ASSERT_GE(held, 0);
    }
    ASSERT_TRUE(m_gateway.Start({NIMBREL_PROGRAM, "--text"}, Environment()));
    if (c.companionAfterMs > 0) {
        ASSERT_TRUE(Until([&] { return m_gateway.HasPrefix("message: ERROR: Cannot find"); }))
            << m_gateway.Transcript();
        Until([] { return false; }, c.companionAfterMs);
    }
    const std::vector<std::string> companion = {NIMBREL_VIRTUAL_PORT, "--folder", m_dir.File("run/nimbrel"), "--ring",
                                                m_ring};
    const int64_t companionStarted = NowMs();
    ASSERT_TRUE(m_port.Start(companion, Environment()));
    int64_t heldMs = 0;
    if (held >= 0) {
        Until([] { return false; }, c.holdMs);
        EXPECT_EQ(shm_unlink(object.c_str()), 0);  // as a last user does, then it lets go
        close(held);
        heldMs = NowMs() - companionStarted;
    }
    std::string link, terminal;
    if (!serial_test::PortLine(m_port, &link, &terminal) && held >= 0) {
        // A loaded machine kept this process from letting go within the companion's wait:
        // the companion said so and ended, which is right only when the hold outlasted the
        // wait. Its user then starts it again.
        EXPECT_GT(heldMs, int64_t{nimbrel::platform::SharedMemory::kExclusiveWaitMs}) << m_port.Transcript();
        EXPECT_EQ(m_port.WaitExit(), 1) << m_port.Transcript();
        EXPECT_EQ(m_port.Count("cannot open the serial ring: another program has held the users lock"), 1u)
            << m_port.Transcript();
        m_port.Stop();
        ASSERT_TRUE(m_port.Start(companion, Environment()));
        ASSERT_TRUE(serial_test::PortLine(m_port, &link, &terminal)) << m_port.Transcript();
    }
    ASSERT_FALSE(link.empty()) << m_port.Transcript();
    const std::string portLine = "port: Connect your CAT software to serial port: " + link;
    ASSERT_TRUE(Until([&] { return m_gateway.Has(portLine); })) << m_gateway.Transcript() << m_port.Transcript();
    // The countdown, if one ran, began before the port was found.
    const int64_t found = NowMs();
    ASSERT_TRUE(Until([&] { return LastStatus() == "status: No Connection."; })) << m_gateway.Transcript();

    ASSERT_NO_FATAL_FAILURE(ConnectAndAwaitLogin());
    const int fd = open(terminal.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << terminal;
    CKR2Generator generator;
    const std::string stream = generator.Next(4000);
    ASSERT_EQ(write(fd, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    close(fd);
    const std::string expected = BodyText(ReferenceXml(stream));
    ASSERT_GT(expected.size(), 20u);
    ASSERT_TRUE(Until([&] { return BodyText(cloudtest::ReadText(m_dir.File("copy.bin"))) == expected; }))
        << m_gateway.Transcript();

    // Still connected a second after the countdown would have ended the program.
    using nimbrel::app::CCorvaneToCloudDlg;
    const int64_t countdownEnd = found + CCorvaneToCloudDlg::kExitCountdownTicks * CCorvaneToCloudDlg::kTimerMs;
    Until([] { return false; }, static_cast<int>(std::max<int64_t>(0, countdownEnd + 1000 - NowMs())));
    EXPECT_EQ(m_gateway.WaitExit(0), -1) << m_gateway.Transcript();
    bool afterPort = false;
    for (const std::string& l : m_gateway.lines) {
        afterPort = afterPort || l == portLine;
        if (afterPort) {
            EXPECT_EQ(l.rfind("status: Exit in", 0), std::string::npos) << l;
        }
    }

    ASSERT_NO_FATAL_FAILURE(DisconnectWithFinal());
    m_gateway.Write("quit\n");
    EXPECT_EQ(m_gateway.WaitExit(10000), 0) << m_gateway.Transcript();
}

INSTANTIATE_TEST_SUITE_P(Late, GatewayLatePort,
                         ::testing::Values(SLatePortCase{"companion_a_second_later", 1000, 0},
                                           SLatePortCase{"users_lock_held_0_4_s", 0, 400},
                                           SLatePortCase{"users_lock_held_1_5_s", 0, 1500}),
                         [](const ::testing::TestParamInfo<SLatePortCase>& info) {
                             return std::string(info.param.name);
                         });

// The server ends the connection while the CAT program writes, and the user presses
// Disconnect while the status says "Lost Connection!". The server refuses connections from
// the drop on, so the gateway's own retry cannot deliver first: the Disconnect's delivery
// is refused at once and tried again under the retry rule. A server that listens again
// within the bound gets every word and the final message, and the status line says
// "Disconnecting: delivering ..." and then "No Connection."; one that does not listen
// again leaves the gateway saying plainly, in the status line, in a message and in its
// log, that the words written since the drop did not arrive, and which.
struct SDownCase {
    const char* name;
    bool comesBack;
};

void PrintTo(const SDownCase& c, std::ostream* os) {
    *os << c.name;
}

class GatewayDisconnectWhileDown : public GatewayEndToEnd, public ::testing::WithParamInterface<SDownCase> {};

TEST_P(GatewayDisconnectWhileDown, TheWordsWrittenSinceTheDropAreDeliveredOrNamed) {
    CKR2Generator generator;
    int fd = -1;
    std::string before;
    ASSERT_NO_FATAL_FAILURE(ConnectAndWriteFirstWords(generator, &fd, &before));
    // Words written since the drop, the last of them one the stream has nowhere else.
    std::string since;
    ASSERT_NO_FATAL_FAILURE(DropThenWriteWords(generator, 10, fd, &since));
    ASSERT_TRUE(Until([&] {
        for (const std::string& l : m_gateway.lines)
            if (l.rfind("data: ", 0) == 0 && l.find("closingwordofthetest") != std::string::npos) return true;
        return false;
    })) << m_gateway.Transcript();
    ASSERT_NE(LastStatus(), "status: Connected.") << m_gateway.Transcript();

    m_gateway.Write("disconnect\nok\n");
    const std::string delivering = "status: " + nimbrel::platform::Utf16ToUtf8(nimbrel::cloud::kStatusDelivering);
    ASSERT_TRUE(Until([&] { return m_gateway.Has(delivering); })) << m_gateway.Transcript();
    // Once the question is answered (the button says "Connect" again), the status line
    // says only what the Disconnect does (it runs, then it delivers), not what the link shows
    // meanwhile.
    const std::string disconnecting =
        "status: " + nimbrel::platform::Utf16ToUtf8(nimbrel::app::CCorvaneToCloudDlg::kStatusDisconnecting);
    const auto& lines = m_gateway.lines;
    const auto answered = std::find(lines.rbegin(), lines.rend(), "button: Connect");
    ASSERT_NE(answered, lines.rend());
    const auto status = std::find_if(lines.begin() + (lines.rend() - answered), lines.end(),
                                     [](const std::string& l) { return l.rfind("status: ", 0) == 0; });
    ASSERT_NE(status, lines.end());
    for (auto l = status; l != lines.end() && *l != delivering; ++l) {
        if (l->rfind("status: ", 0) == 0) {
            EXPECT_EQ(*l, disconnecting) << m_gateway.Transcript();
        }
    }
    if (GetParam().comesBack) {
        m_server.Command("LISTEN");
        ASSERT_TRUE(CopyHoldsTextOf(before + since));
        ASSERT_TRUE(Until([&] { return m_server.Count("FINAL ") == 1 && LastStatus() == "status: No Connection."; }))
            << m_gateway.Transcript();
        for (const std::string& l : m_server.Lines()) {
            if (l.rfind("FINAL ", 0) == 0) {
                EXPECT_NE(l.find(" OK"), std::string::npos) << l;
            }
        }
        EXPECT_EQ(m_gateway.Count("Not delivered"), 0u) << m_gateway.Transcript();
    } else {
        const std::string report = nimbrel::platform::Utf16ToUtf8(nimbrel::cloud::kNotDeliveredSinceLoss);
        ASSERT_TRUE(Until([&] { return LastStatus() == "status: " + report; }, 60000)) << m_gateway.Transcript();
        EXPECT_TRUE(m_gateway.Has("nimbrel: cloud link: " + report)) << m_gateway.Transcript();
        // The log names the file that keeps the words, and where the server's copy ends; the
        // message names it too (shown after the status line, once the link has closed).
        EXPECT_TRUE(KeptFileHoldsTextOf(before + since));
        const std::string message =
            "message: Halvora Nimbrel: " + report + "  The whole transcript is kept in " + KeptFile() + ".";
        EXPECT_TRUE(Until([&] { return m_gateway.Has(message); })) << m_gateway.Transcript();
        EXPECT_EQ(m_server.Count("FINAL"), 0u);
    }
    m_gateway.Write("quit\n");
    EXPECT_EQ(m_gateway.WaitExit(10000), GetParam().comesBack ? 0 : 3) << m_gateway.Transcript();
    if (GetParam().comesBack) return;

    // The next start names the kept transcript, with the report its run ended with, before
    // anything else; the start after it does not name it again.
    const std::string kept = KeptFile();
    const std::string named = "note: A transcript the server may lack is kept in " + kept + ". Its run ended: " +
                              nimbrel::platform::Utf16ToUtf8(nimbrel::cloud::kNotDeliveredSinceLoss) +
                              " The server's copy may lack it from word ";
    for (const bool first : {true, false}) {
        CChild again;
        ASSERT_TRUE(again.Start({NIMBREL_PROGRAM, "--text"}, Environment()));
        ASSERT_TRUE(Until([&] {
            again.Drain();
            return again.HasPrefix("port: ");
        })) << again.Transcript();
        EXPECT_EQ(again.HasPrefix(named), first) << again.Transcript();
        again.Write("quit\n");
        EXPECT_EQ(again.WaitExit(10000), 0) << again.Transcript();
    }
    EXPECT_TRUE(std::filesystem::exists(kept));
}

INSTANTIATE_TEST_SUITE_P(Down, GatewayDisconnectWhileDown,
                         ::testing::Values(SDownCase{"server_listens_again", true},
                                           SDownCase{"server_stays_away", false}),
                         [](const ::testing::TestParamInfo<SDownCase>& info) { return std::string(info.param.name); });

// The words the CAT program writes in the last moments before the Disconnect's OK: a burst
// just before "disconnect", and more while its question waits (the sync ticks rest then),
// all still in the ring or in the port when the OK comes. They reach the server before the
// final message, with the link up and with a delivery after a drop; where the delivery cannot
// arrive, the report and the log name them. What is written once the OK was taken is not
// part of this transcript.
struct SFinalReadCase {
    const char* name;
    bool drop;  // the server drops the connection (and refuses) before the Disconnect
    bool comesBack;  // it listens again once the delivery began
};

void PrintTo(const SFinalReadCase& c, std::ostream* os) {
    *os << c.name;
}

class GatewayFinalRead : public GatewayEndToEnd, public ::testing::WithParamInterface<SFinalReadCase> {};

TEST_P(GatewayFinalRead, WordsWrittenBeforeTheOkReachTheServerOrTheReport) {
    const SFinalReadCase& c = GetParam();
    CKR2Generator generator;
    int fd = -1;
    std::string stream;
    ASSERT_NO_FATAL_FAILURE(ConnectAndWriteFirstWords(generator, &fd, &stream));
    if (c.drop) {
        m_server.Command("REFUSE");
        m_server.Command("DROP");
        ASSERT_TRUE(Until([&] { return m_server.Has("DROPPED") && LastStatus() == "status: Lost Connection!"; }))
            << m_gateway.Transcript();
    }

    // A burst, and at once the Disconnect; more words while its question waits.
    std::string burst;
    for (int i = 0; i < 4; ++i) burst += generator.Next(500);
    burst += " lastburstwordbeforedisconnect";
    ASSERT_EQ(write(fd, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
    m_gateway.Write("disconnect\n");
    ASSERT_TRUE(Until([&] { return m_gateway.HasPrefix("question: Disconnect from Halvora Cloud Server."); }))
        << m_gateway.Transcript();
    std::string waiting;
    for (int i = 0; i < 4; ++i) waiting += generator.Next(500);
    waiting += " wordwhilethequestionwaits";
    ASSERT_EQ(write(fd, waiting.data(), waiting.size()), static_cast<ssize_t>(waiting.size()));
    Until([] { return false; }, 1000);
    m_gateway.Write("ok\n");
    ASSERT_TRUE(Until([&] { return m_gateway.Count("button: Connect") == 2; })) << m_gateway.Transcript();
    // The OK was taken and its final read has brought the last words (the virtual port counts
    // what it reads within a moment of the request, at most 100 ms, as written before it):
    // this is written after it.
    ASSERT_TRUE(Until([&] { return m_gateway.Count("wordwhilethequestionwaits") > 0; })) << m_gateway.Transcript();
    Until([] { return false; }, 300);
    const std::string after = " wordwrittenaftertheok";
    ASSERT_EQ(write(fd, after.data(), after.size()), static_cast<ssize_t>(after.size()));
    close(fd);
    if (c.comesBack) {
        const std::string delivering = "status: " + nimbrel::platform::Utf16ToUtf8(nimbrel::cloud::kStatusDelivering);
        ASSERT_TRUE(Until([&] { return m_gateway.Has(delivering); })) << m_gateway.Transcript();
        m_server.Command("LISTEN");
    }
    if (!c.drop || c.comesBack) {
        ASSERT_TRUE(CopyHoldsTextOf(stream + burst + waiting));
        ASSERT_TRUE(Until([&] { return m_server.Count("FINAL ") >= 1 && LastStatus() == "status: No Connection."; }))
            << m_gateway.Transcript();
        EXPECT_TRUE(FinalsOk()) << m_gateway.Transcript();
        EXPECT_EQ(m_gateway.Count("Not delivered"), 0u) << m_gateway.Transcript();
    } else {
        const std::string report = nimbrel::platform::Utf16ToUtf8(nimbrel::cloud::kNotDeliveredSinceLoss);
        ASSERT_TRUE(Until([&] { return LastStatus() == "status: " + report; }, 60000)) << m_gateway.Transcript();
        // The kept file holds the burst and the words written while the question waited, not
        // what came after the OK.
        EXPECT_TRUE(KeptFileHoldsTextOf(stream + burst + waiting));
        EXPECT_EQ(m_server.Count("FINAL"), 0u);
    }
    EXPECT_EQ(BodyText(cloudtest::ReadText(m_dir.File("copy.bin"))).find("wordwrittenaftertheok"), std::string::npos);
    m_gateway.Write("quit\n");
    EXPECT_EQ(m_gateway.WaitExit(10000), c.drop && !c.comesBack ? 3 : 0) << m_gateway.Transcript();
}

INSTANTIATE_TEST_SUITE_P(Ends, GatewayFinalRead,
                         ::testing::Values(SFinalReadCase{"link_up", false, false},
                                           SFinalReadCase{"link_down_delivered", true, true},
                                           SFinalReadCase{"link_down_not_delivered", true, false}),
                         [](const ::testing::TestParamInfo<SFinalReadCase>& info) {
                             return std::string(info.param.name);
                         });

// The CAT program ends its stream with the end code and writes on (the end code ends the
// transcript: what follows is no part of it). A Disconnect after that ends as any other: the
// final message goes, its CRC matches the server's copy, and the status says "No
// Connection." with nothing reported.
TEST_F(GatewayEndToEnd, ADisconnectAfterTheStreamsEndCodeEndsWithItsFinalMessage) {
    CKR2Generator generator;
    int fd = -1;
    std::string stream;
    ASSERT_NO_FATAL_FAILURE(ConnectAndWriteFirstWords(generator, &fd, &stream));
    std::string tail;
    for (int i = 0; i < 2; ++i) tail += generator.Next(500);
    tail += " lastwordbeforetheendcode \x1A";
    const std::string more = OldWords(200);
    ASSERT_EQ(write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
    ASSERT_EQ(write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
    close(fd);
    ASSERT_TRUE(CopyHoldsTextOf(stream + tail + more));
    m_gateway.Write("disconnect\nok\n");
    ASSERT_TRUE(Until([&] { return m_server.Count("FINAL ") >= 1 && LastStatus() == "status: No Connection."; }))
        << m_gateway.Transcript();
    EXPECT_TRUE(FinalsOk()) << m_gateway.Transcript();
    EXPECT_EQ(m_gateway.Count("Not read"), 0u) << m_gateway.Transcript();
    EXPECT_EQ(m_gateway.Count("Not delivered"), 0u) << m_gateway.Transcript();
    // A connect afterwards is taken at once: nothing of the Disconnect is left.
    m_gateway.Write("connect\nab12\nsecret12\n");
    ASSERT_TRUE(Until([&] { return m_server.Count("LOGIN ") == 2 && LastStatus() == "status: Connected."; }))
        << m_gateway.Transcript();
    EXPECT_FALSE(m_gateway.HasPrefix("note: connect waits")) << m_gateway.Transcript();
    m_gateway.Write("quit\n");
    EXPECT_EQ(m_gateway.WaitExit(10000), 0) << m_gateway.Transcript();
}

// A backlog waits in the virtual port's spill when the OK comes (written while the question
// was open: the ring is full and nobody reads it), and just after the OK the port is stopped
// or killed, or the user quits, or a stop signal (SIGTERM) comes. Either every word arrives,
// or the user is told what did not: the final read's report in the status line, a message
// and the log; after a quit or a signal, the program ends once the Disconnect has ended, with
// every word on the server or the log saying what the read did not get (exit status 3),
// never that the program ended during it. For the
// signal the backlog is 3 MB, which the parser cannot read in less than 6 s (64 KiB a tick
// of 125 ms), so the signal, sent once the read has begun, comes during it however the
// machine is loaded. A second signal then ends the program at once, during the read.
struct SCutCase {
    const char* name;
    enum EAfterOk {
        kStopPort,
        kKillPort,
        kQuit,
        kSignal,
        kSignalTwice
    } afterOk;
};

void PrintTo(const SCutCase& c, std::ostream* os) {
    *os << c.name;
}

class GatewayFinalReadCut : public GatewayEndToEnd, public ::testing::WithParamInterface<SCutCase> {};

TEST_P(GatewayFinalReadCut, EveryWordArrivesOrTheUserIsTold) {
    const SCutCase& c = GetParam();
    CKR2Generator generator;
    int fd = -1;
    std::string stream;
    ASSERT_NO_FATAL_FAILURE(ConnectAndWriteFirstWords(generator, &fd, &stream));
    m_gateway.Write("disconnect\n");
    ASSERT_TRUE(Until([&] { return m_gateway.HasPrefix("question: Disconnect from Halvora Cloud Server."); }))
        << m_gateway.Transcript();
    const bool signal = c.afterOk == SCutCase::kSignal || c.afterOk == SCutCase::kSignalTwice;
    const std::string backlog = OldWords(signal ? 3000000 : 300000) + " backlogclosingword ";
    ASSERT_EQ(nimbrel::platform::WriteAll(fd, backlog.data(), backlog.size()), 0);
    close(fd);
    Until([] { return false; }, 1000);
    const bool ends = c.afterOk == SCutCase::kQuit || signal;
    const std::string& notice = kCloseNotice;
    const std::string endedDuringTheRead = "nimbrel: serial input: the program ended during the final read";
    if (c.afterOk == SCutCase::kQuit) {
        m_gateway.Write("ok\nquit\n");
    } else if (signal) {
        m_gateway.Write("ok\n");
        ASSERT_TRUE(Until([&] { return m_gateway.Count("button: Connect") == 2; })) << m_gateway.Transcript();
        ASSERT_TRUE(m_gateway.Signal(SIGTERM));
        ASSERT_TRUE(Until([&] { return m_gateway.Has(notice); })) << m_gateway.Transcript();
        EXPECT_EQ(m_gateway.WaitExit(0), -1) << m_gateway.Transcript();  // still running
        if (c.afterOk == SCutCase::kSignalTwice) {
            // A second SIGTERM cuts once the first close's moment (about a second) has passed; the
            // ones before it are the same close. Sent as a user repeats it until the program goes.
            int status = -1;
            for (int i = 0; i < 20 && status == -1; ++i) {
                ASSERT_TRUE(m_gateway.Signal(SIGTERM));
                status = m_gateway.WaitExit(500);
            }
            // The read was cut: the server may lack text, and the log names the file that
            // keeps what was read.
            EXPECT_EQ(status, 3) << m_gateway.Transcript();
            EXPECT_TRUE(m_gateway.Has(endedDuringTheRead)) << m_gateway.Transcript();
            EXPECT_NE(KeptFile(), "") << m_gateway.Transcript();
            EXPECT_TRUE(std::filesystem::exists(KeptFile())) << m_gateway.Transcript();
            return;
        }
    } else {
        m_gateway.Write("ok\n");
        ASSERT_TRUE(Until([&] { return m_gateway.Count("button: Connect") == 2; })) << m_gateway.Transcript();
        ASSERT_TRUE(m_port.Signal(c.afterOk == SCutCase::kStopPort ? SIGSTOP : SIGKILL));
    }
    // The report's start; it goes on with how many bytes were not read.
    const std::string notRead = "Not read: the serial input did not hand over ";
    const auto arrived = [&] {
        return BodyText(cloudtest::ReadText(m_dir.File("copy.bin"))) == BodyText(ReferenceXml(stream + backlog, true));
    };
    if (ends) {
        // The read's own bound is 60 s of reading, then the goodbye or the delivery's 10 s. The
        // program ends once the Disconnect has ended: the server has every word then, or the
        // log says what the read did not get (a busy machine may read 3 MB for longer than
        // the read's bound), and the exit status says so.
        ASSERT_TRUE(Until([&] { return m_gateway.WaitExit(0) >= 0; }, 150000)) << m_gateway.Transcript();
        const bool told = m_gateway.HasPrefix("nimbrel: serial input: " + notRead);
        EXPECT_TRUE(arrived() || told) << m_gateway.Transcript();
        EXPECT_EQ(m_gateway.WaitExit(0), told ? 3 : 0) << m_gateway.Transcript();
        EXPECT_TRUE(m_gateway.Has(notice)) << m_gateway.Transcript();
        EXPECT_FALSE(m_gateway.Has(endedDuringTheRead)) << m_gateway.Transcript();
    } else {
        ASSERT_TRUE(Until(
            [&] {
                return LastStatus() == "status: No Connection." || LastStatus().rfind("status: " + notRead, 0) == 0;
            },
            60000))
            << m_gateway.Transcript();
        if (LastStatus().rfind("status: " + notRead, 0) == 0) {
            const std::string report = LastStatus().substr(8);
            // The message comes after the status line.
            EXPECT_TRUE(Until([&] { return m_gateway.Has("message: Halvora Nimbrel: " + report); }))
                << m_gateway.Transcript();
            EXPECT_TRUE(m_gateway.Has("nimbrel: serial input: " + report)) << m_gateway.Transcript();
            EXPECT_EQ(m_gateway.Count("message: "), 1u) << m_gateway.Transcript();
        } else {
            EXPECT_TRUE(Until(arrived, 10000)) << m_gateway.Transcript();
        }
        EXPECT_EQ(m_server.Count("FINAL "), 1u) << m_gateway.Transcript();
        EXPECT_TRUE(FinalsOk()) << m_gateway.Transcript();
        if (c.afterOk == SCutCase::kStopPort) {
            EXPECT_TRUE(m_port.Signal(SIGCONT));
        }
        // A read that did not get everything is said by the exit status too.
        const int status = LastStatus().rfind("status: " + notRead, 0) == 0 ? 3 : 0;
        m_gateway.Write("quit\n");
        EXPECT_EQ(m_gateway.WaitExit(10000), status) << m_gateway.Transcript();
    }
}

INSTANTIATE_TEST_SUITE_P(Cut, GatewayFinalReadCut,
                         ::testing::Values(SCutCase{"port_stopped_after_the_ok", SCutCase::kStopPort},
                                           SCutCase{"port_killed_after_the_ok", SCutCase::kKillPort},
                                           SCutCase{"quit_right_after_the_ok", SCutCase::kQuit},
                                           SCutCase{"stop_signal_during_the_read", SCutCase::kSignal},
                                           SCutCase{"second_stop_signal_during_the_read", SCutCase::kSignalTwice}),
                         [](const ::testing::TestParamInfo<SCutCase>& info) { return std::string(info.param.name); });

// The gateway under a file-size limit of 300,000 bytes (RLIMIT_FSIZE, set in the child before
// exec, as `ulimit -f` sets it): its transcript's working copy grows past it during a
// Disconnect's final read of a backlog. The program is not killed (SIGXFSZ); the log says, with
// the reason, that the working copy cannot be written, and the status line says it during the
// read; every word reaches the server's copy, the Disconnect ends "No Connection." and the
// program ends as usual, leaving nothing in its temporary folder.
TEST_F(GatewayEndToEnd, AFileSizeLimitDuringTheFinalReadKillsNothingLosesNoWordAndIsSaid) {
    constexpr uint64_t kLimit = 300000;
    std::string terminal, link;
    ASSERT_TRUE(StartPort(&link, &terminal));
    ASSERT_TRUE(m_gateway.Start({NIMBREL_PROGRAM, "--text"}, Environment(), kLimit));
    ASSERT_TRUE(Until([&] { return m_gateway.Has("port: Connect your CAT software to serial port: " + link); }))
        << m_gateway.Transcript();
    ASSERT_NO_FATAL_FAILURE(ConnectAndAwaitLogin());
    const int fd = open(terminal.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << terminal;
    CKR2Generator generator;
    std::string stream;
    for (int i = 0; i < 30; ++i) stream += generator.Next(500);
    ASSERT_EQ(nimbrel::platform::WriteAll(fd, stream.data(), stream.size()), 0);
    ASSERT_TRUE(CopyHoldsTextOf(stream));
    // The backlog is written while the question is open, so the final read brings it: the
    // transcript passes the limit then.
    m_gateway.Write("disconnect\n");
    ASSERT_TRUE(Until([&] { return m_gateway.HasPrefix("question: Disconnect from Halvora Cloud Server."); }))
        << m_gateway.Transcript();
    const std::string backlog = OldWords(600000) + " backlogclosingword ";
    ASSERT_EQ(nimbrel::platform::WriteAll(fd, backlog.data(), backlog.size()), 0);
    close(fd);
    m_gateway.Write("ok\n");
    // The Disconnect's end, or a report of what it lacks, or the program's end.
    ASSERT_TRUE(Until(
        [&] {
            return LastStatus() == "status: No Connection." || LastStatus().rfind("status: Not ", 0) == 0 ||
                   m_gateway.WaitExit(0) >= 0;
        },
        60000))
        << m_gateway.Transcript();
    // Still running (a kill by SIGXFSZ would read 153 here).
    ASSERT_EQ(m_gateway.WaitExit(0), -1) << m_gateway.Transcript();
    EXPECT_EQ(LastStatus(), "status: No Connection.") << m_gateway.Transcript();
    EXPECT_EQ(BodyText(cloudtest::ReadText(m_dir.File("copy.bin"))), BodyText(ReferenceXml(stream + backlog, true)))
        << m_gateway.Transcript();
    EXPECT_GT(cloudtest::ReadText(m_dir.File("copy.bin")).size(), kLimit);
    EXPECT_EQ(m_server.Count("FINAL "), 1u) << m_gateway.Transcript();
    EXPECT_TRUE(FinalsOk()) << m_gateway.Transcript();
    EXPECT_TRUE(m_gateway.Has("nimbrel: transcript: its working copy in " + m_dir.File("tmp") +
                              " cannot be written (File too large); the transcript is held in memory, and the "
                              "server's copy is kept current from there"))
        << m_gateway.Transcript();
    // It never could again: the log does not say it could (the run's end lets the file go).
    EXPECT_EQ(m_gateway.Count("nimbrel: transcript: its working copy can be written again"), 0u)
        << m_gateway.Transcript();
    EXPECT_TRUE(m_gateway.Has(std::string("status: ") +
                              nimbrel::platform::Utf16ToUtf8(nimbrel::app::CCorvaneToCloudDlg::kStatusDisconnecting) +
                              " The transcript's working copy cannot be written (File too large): the transcript is "
                              "held in memory."))
        << m_gateway.Transcript();
    m_gateway.Write("quit\n");
    EXPECT_EQ(m_gateway.WaitExit(10000), 0) << m_gateway.Transcript();
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.File("tmp"))) left.push_back(entry.path());
    EXPECT_TRUE(left.empty()) << left.front();
}

// A Connect typed while a Disconnect's delivery says its goodbye (the delivery has logged
// in; the server held that login without reading, so the goodbye waits and is delivered
// again 4 s later): the text view's `connect` waits with its two lines until the Disconnect
// has ended, so the delivery's final message arrives, and then connects anew.
//
// The delivery has 10 s, and this one needs two logins, the held goodbye's wait (1.5 s) and
// the retry rule's 4 s between them. The server listens again while the disconnect question
// is open (the pump rests then: the link stays down), so the delivery's first connect, at
// the OK, logs in at once instead of being refused and tried again 4 s later: the 10 s are
// never spent on a wait of the test's making, also on a busy machine.
TEST_F(GatewayEndToEnd, AConnectTypedAfterTheDeliverysLoginWaitsForTheDisconnectsEnd) {
    CKR2Generator generator;
    int fd = -1;
    std::string stream;
    ASSERT_NO_FATAL_FAILURE(ConnectAndWriteFirstWords(generator, &fd, &stream));
    std::string since;
    ASSERT_NO_FATAL_FAILURE(DropThenWriteWords(generator, 4, fd, &since));
    m_server.Command("AFTERLOGIN silent 1");
    ASSERT_TRUE(Until([&] { return m_server.Has("DONE AFTERLOGIN"); })) << m_gateway.Transcript();
    m_gateway.Write("disconnect\n");
    ASSERT_TRUE(Until([&] { return m_gateway.HasPrefix("question: Disconnect from Halvora Cloud Server."); }))
        << m_gateway.Transcript();
    m_server.Command("LISTEN");
    ASSERT_TRUE(Until([&] { return m_server.Has("LISTENING"); })) << m_gateway.Transcript();
    const size_t loginsBefore = m_server.Count("LOGIN ");
    m_gateway.Write("ok\n");
    const std::string delivering = "status: " + nimbrel::platform::Utf16ToUtf8(nimbrel::cloud::kStatusDelivering);
    ASSERT_TRUE(Until([&] { return m_gateway.Has(delivering); })) << m_gateway.Transcript();
    ASSERT_TRUE(Until([&] { return m_server.Has("HELD_SILENT"); })) << m_gateway.Transcript();
    // The link stayed down until the OK: the held login is the delivery's.
    EXPECT_EQ(m_server.Count("LOGIN "), loginsBefore + 1) << m_gateway.Transcript();
    m_gateway.Write("connect\ncd34\nsecret12\n");
    ASSERT_TRUE(Until([&] { return m_gateway.HasPrefix("note: connect waits until the Disconnect has ended"); }))
        << m_gateway.Transcript();
    // The delivery's second connection delivers; only then does the new session log in.
    ASSERT_TRUE(Until([&] { return m_server.Count("LOGIN ") == 4 && LastStatus() == "status: Connected."; }))
        << m_gateway.Transcript();
    size_t finals = 0;
    bool finalBeforeLogin = false;
    size_t logins = 0;
    for (const std::string& l : m_server.Lines()) {
        if (l.rfind("LOGIN ", 0) == 0 && ++logins == 4) finalBeforeLogin = finals == 1;
        if (l.rfind("FINAL ", 0) == 0 && l.find(" OK") != std::string::npos) ++finals;
    }
    EXPECT_TRUE(finalBeforeLogin) << m_gateway.Transcript();
    EXPECT_TRUE(FinalsOk());
    EXPECT_EQ(m_gateway.Count("Not delivered"), 0u) << m_gateway.Transcript();
    EXPECT_FALSE(m_gateway.HasPrefix("note: unknown command")) << m_gateway.Transcript();
    m_gateway.Write("quit\n");
    EXPECT_EQ(m_gateway.WaitExit(10000), 0) << m_gateway.Transcript();
}

// A program on a pseudo-terminal of its own (standard input, output and error), typed at as a
// user types and read from the terminal's side; with `ownSession`, in a session of its own
// whose controlling terminal it is (a shell with job control).
class CPseudoTerminalProgram {
public:
    CPseudoTerminalProgram() = default;
    CPseudoTerminalProgram(const CPseudoTerminalProgram&) = delete;
    CPseudoTerminalProgram& operator=(const CPseudoTerminalProgram&) = delete;
    ~CPseudoTerminalProgram() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0) ::close(m_master);
    }
    // The terminal's controlling side.
    [[nodiscard]] int Master() const { return m_master; }
    // Keys typed on the terminal.
    void Type(const std::string& keys) {
        EXPECT_EQ(::write(m_master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Takes what the terminal shows so far (its line ends without their carriage return).
    void Drain() {
        char buffer[4096];
        for (ssize_t n; (n = ::read(m_master, buffer, sizeof buffer)) > 0;) {
            for (ssize_t i = 0; i < n; ++i)
                if (buffer[i] != '\r') m_shown.push_back(buffer[i]);
        }
    }
    // Takes at most `max` bytes of what the terminal shows (a slow reader).
    void DrainSome(size_t max) {
        char buffer[4096];
        const ssize_t n = ::read(m_master, buffer, std::min(max, sizeof buffer));
        for (ssize_t i = 0; i < n; ++i)
            if (buffer[i] != '\r') m_shown.push_back(buffer[i]);
    }
    [[nodiscard]] const std::string& Shown() const { return m_shown; }
    // The terminal closed, as a terminal window's close or a dropped ssh connection closes it:
    // its session is hung up.
    void Hangup() {
        if (m_master >= 0) ::close(m_master);
        m_master = -1;
    }

protected:
    bool Spawn(std::vector<std::string> args, std::vector<std::string> env, bool ownSession) {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) return false;
        const char* name = ::ptsname(m_master);
        if (name == nullptr) return false;
        (void)::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        int slave = -1;
        if (!ownSession) {
            slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (slave < 0) return false;
        }
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (ownSession) {
            // Opening the terminal in a session of its own makes it the controlling one.
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
            posix_spawn_file_actions_addopen(&actions, 0, name, O_RDWR, 0);
            posix_spawn_file_actions_adddup2(&actions, 0, 1);
            posix_spawn_file_actions_adddup2(&actions, 0, 2);
        } else {
            for (const int to : {0, 1, 2}) posix_spawn_file_actions_adddup2(&actions, slave, to);
        }
        std::vector<char*> argv, envp;
        for (std::string& x : args) argv.push_back(x.data());
        argv.push_back(nullptr);
        for (std::string& x : env) envp.push_back(x.data());
        envp.push_back(nullptr);
        const int rc = ::posix_spawn(&m_pid, argv[0], &actions, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (slave >= 0) ::close(slave);
        if (rc != 0) m_pid = -1;
        return rc == 0;
    }

    pid_t m_pid = -1;
    int m_master = -1;
    std::string m_shown;
};

// The gateway on a terminal, as a user runs it (standard input, output and error on one
// pseudo-terminal), read from the terminal's side line by line.
class CTerminalGateway : public CPseudoTerminalProgram {
public:
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        return Spawn(args, env, false);
    }
    // The lines shown from `from` on that begin with `prefix`.
    [[nodiscard]] std::vector<std::string> Lines(const std::string& prefix, size_t from = 0) const {
        std::vector<std::string> lines;
        for (size_t at = m_shown.find('\n' + prefix, from == 0 ? 0 : from - 1); at != std::string::npos;
             at = m_shown.find('\n' + prefix, at + 1)) {
            const size_t end = m_shown.find('\n', at + 1);
            if (end == std::string::npos) break;
            lines.push_back(m_shown.substr(at + 1, end - at - 1));
        }
        return lines;
    }
    // Whether `text` is shown from `from` on within maxMs.
    bool Shows(const std::string& text, size_t from = 0, int maxMs = 30000) {
        const int64_t deadline = NowMs() + maxMs;
        for (;;) {
            Drain();
            if (m_shown.find(text, from) != std::string::npos) return true;
            if (NowMs() > deadline) return false;
            const timespec t{0, 10000000};
            nanosleep(&t, nullptr);
        }
    }
    // Connects as a user at the terminal does (a session code and a password at their prompts);
    // true once the status line says "Connected.".
    bool Connect() {
        Type("connect\n");
        if (!Shows("Session Code: ")) return false;
        Type("ab12\n");
        if (!Shows("Password: ")) return false;
        Type("secret12\n");
        return Shows("status: Connected.");
    }
    // The exit status once it ended within maxMs, or -1.
    int WaitExit(int maxMs) {
        const int64_t deadline = NowMs() + maxMs;
        while (m_pid > 0) {
            Drain();
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (NowMs() > deadline) return -1;
            const timespec t{0, 10000000};
            nanosleep(&t, nullptr);
        }
        return -1;
    }
};

// A terminal whose output the user stopped (Ctrl-S) while words come in: the gateway goes on
// reading the port and keeping the server's copy current, and shows nothing meanwhile. Once
// the output resumes (Ctrl-Q) the terminal shows the data line that stands for those it did
// not take, the latest, and the gateway still takes commands.
TEST_F(GatewayEndToEnd, AStoppedTerminalNeverStopsTheGateway) {
    std::string terminal, link;
    ASSERT_TRUE(StartPort(&link, &terminal));
    CTerminalGateway gateway;
    ASSERT_TRUE(gateway.Start({NIMBREL_PROGRAM, "--text"}, Environment()));
    const auto shown = [&](const std::string& text, size_t from = 0) { return gateway.Shows(text, from); };
    ASSERT_TRUE(shown("port: Connect your CAT software to serial port: " + link)) << gateway.Shown();
    ASSERT_TRUE(gateway.Connect() && Until([&] { return m_server.Count("LOGIN ") > 0; })) << gateway.Shown();

    gateway.Type("\x13");  // Ctrl-S
    Until([] { return false; }, 500);
    gateway.Drain();
    const size_t stoppedAt = gateway.Shown().size();
    // 30 s of words, in half seconds a tenth of a second apart, and a word of its own last.
    const int fd = open(terminal.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << terminal;
    CKR2Generator generator;
    std::string stream;
    for (int i = 0; i < 60; ++i) {
        const std::string piece = generator.Next(500) + (i == 59 ? " closingwordofthetest" : "");
        ASSERT_EQ(write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        stream += piece;
        Until([] { return false; }, 100);
    }
    close(fd);
    EXPECT_TRUE(CopyHoldsTextOf(stream)) << gateway.Shown();
    gateway.Drain();
    EXPECT_EQ(gateway.Shown().size(), stoppedAt) << "the terminal's output was not stopped:\n" << gateway.Shown();

    gateway.Type("\x11");  // Ctrl-Q
    ASSERT_TRUE(shown("closingwordofthetest", stoppedAt)) << gateway.Shown();
    Until([] { return false; }, 300);
    gateway.Drain();
    const std::vector<std::string> data = gateway.Lines("data: ", stoppedAt);
    ASSERT_EQ(data.size(), 1u) << gateway.Shown().substr(stoppedAt);
    EXPECT_NE(data[0].find("closingwordofthetest"), std::string::npos) << data[0];

    gateway.Type("disconnect\n");
    ASSERT_TRUE(shown("question: Disconnect from Halvora Cloud Server.", stoppedAt)) << gateway.Shown();
    gateway.Type("ok\n");
    ASSERT_TRUE(shown("status: No Connection.", stoppedAt)) << gateway.Shown();
    EXPECT_TRUE(FinalsOk());
    gateway.Type("quit\n");
    EXPECT_EQ(gateway.WaitExit(10000), 0) << gateway.Shown();
}

// Standard output and the log on one terminal that takes its output slowly: the log's long
// piece (the text the server may lack, given in the log because its file cannot be kept: the
// data folder's place is a file) is taken a little at a time, while the user asks for help
// again and again. No line of either output starts inside a line of the other.
TEST_F(GatewayEndToEnd, StandardOutputAndTheLogNeverCutEachOthersLinesOnASlowTerminal) {
    ASSERT_EQ(mkdir(m_dir.File(".local").c_str(), 0700), 0);
    ASSERT_TRUE(cloudtest::WriteText(m_dir.File(".local/share"), "not a folder\n"));
    std::string terminal, link;
    ASSERT_TRUE(StartPort(&link, &terminal));
    CTerminalGateway gateway;
    ASSERT_TRUE(gateway.Start({NIMBREL_PROGRAM, "--text"}, Environment()));
    const auto shown = [&](const std::string& text, size_t from = 0) { return gateway.Shows(text, from); };
    ASSERT_TRUE(shown("port: Connect your CAT software to serial port: " + link)) << gateway.Shown();
    ASSERT_TRUE(gateway.Connect() && Until([&] { return m_server.Count("LOGIN ") > 0; })) << gateway.Shown();
    m_server.Command("REFUSE");
    m_server.Command("DROP");
    ASSERT_TRUE(shown("status: Lost Connection!")) << gateway.Shown();
    const int fd = open(terminal.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << terminal;
    const std::string words = OldWords(200000) + " closingwordofthetest\xFA";
    ASSERT_EQ(nimbrel::platform::WriteAll(fd, words.data(), words.size()), 0);
    close(fd);
    ASSERT_TRUE(shown("closingwordofthetest")) << gateway.Shown();
    // No echo from here on: only the gateway's own lines reach the screen.
    termios t{};
    ASSERT_EQ(tcgetattr(gateway.Master(), &t), 0);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ASSERT_EQ(tcsetattr(gateway.Master(), TCSANOW, &t), 0);
    gateway.Type("disconnect\n");
    ASSERT_TRUE(shown("question: Disconnect from Halvora Cloud Server.")) << gateway.Shown();
    // Its prompt, which its answer (not echoed) leaves standing before the next line.
    ASSERT_TRUE(shown("\n> ", gateway.Shown().find("question: Disconnect from Halvora Cloud Server.")))
        << gateway.Shown();
    const size_t from = gateway.Shown().size();
    gateway.Type("ok\n");
    // Read slowly, 2 KiB every 20 ms, with a help asked for every 100 ms, until the log's text
    // has come to its end.
    const std::string paragraphs = "the text the server may lack is in these paragraphs";
    int turn = 0;
    const bool came = Until(
        [&] {
            gateway.DrainSome(2048);
            if (++turn % 5 == 0) gateway.Type("help\n");
            const size_t at = gateway.Shown().find(paragraphs, from);
            return at != std::string::npos && gateway.Shown().find("closingwordofthetest", at) != std::string::npos;
        },
        90000);
    Until(
        [&] {
            gateway.Drain();
            return false;
        },
        500);
    ASSERT_TRUE(came) << gateway.Shown().substr(from);
    std::istringstream lines(gateway.Shown().substr(from));
    size_t helps = 0;
    for (std::string line; std::getline(lines, line);) {
        for (const char* head : {"commands: ", "nimbrel: ", "status: ", "data: ", "button: ", "note: "}) {
            const size_t at = line.find(head);
            EXPECT_TRUE(at == std::string::npos || at == 0)
                << "a line inside another: ..." << line.substr(at < 100 ? 0 : at - 100, 200);
        }
        helps += line.rfind("commands: ", 0) == 0 ? 1 : 0;
    }
    EXPECT_GT(helps, 10u);
    gateway.Type("quit\n");
    EXPECT_GE(gateway.WaitExit(20000), 0) << gateway.Shown().substr(from);
}

// A close while connected, with no Disconnect: right after a line the CAT program has not
// ended yet (no line code after its last word), right after a large write (600 KB, 0.3 s
// before the close), or while the Disconnect question is open (words written meanwhile). The
// close is `quit`, SIGINT, SIGTERM or SIGHUP. The program reads what was written, sends it and
// ends once the server has read it: when it has ended, the server's copy holds every word, no
// final message was sent (the session stays open on the server), and the exit status is 0.
// Ctrl-\ (SIGQUIT) is such a close too, never the end of the program at once.
struct SCloseCase {
    const char* name;
    enum EWhen {
        kAfterAnOpenLine,
        kAfterALargeWrite,
        kInTheQuestion
    } when;
    int signal;  // 0: quit
};

void PrintTo(const SCloseCase& c, std::ostream* os) {
    *os << c.name;
}

class GatewayClose : public GatewayEndToEnd, public ::testing::WithParamInterface<SCloseCase> {};

TEST_P(GatewayClose, EveryWordWrittenBeforeTheCloseIsOnTheServerWhenTheProgramHasEnded) {
    const SCloseCase& c = GetParam();
    CKR2Generator generator;
    int fd = -1;
    std::string stream;
    ASSERT_NO_FATAL_FAILURE(ConnectAndWriteFirstWords(generator, &fd, &stream));
    std::string more;
    if (c.when == SCloseCase::kAfterALargeWrite) {
        more = OldWords(600000);
    } else {
        for (int i = 0; i < 2; ++i) more += generator.Next(500);
    }
    more += " closingwordofthetest";
    if (c.when == SCloseCase::kInTheQuestion) {
        m_gateway.Write("disconnect\n");
        ASSERT_TRUE(Until([&] { return m_gateway.HasPrefix("question: Disconnect from Halvora Cloud Server."); }))
            << m_gateway.Transcript();
    }
    ASSERT_EQ(nimbrel::platform::WriteAll(fd, more.data(), more.size()), 0);
    close(fd);
    // The open line has reached the gateway (its data line shows it) and waited there; the
    // large write is 0.3 s old; the question has waited a second.
    if (c.when == SCloseCase::kAfterAnOpenLine) {
        ASSERT_TRUE(Until([&] {
            for (const std::string& l : m_gateway.lines)
                if (l.rfind("data: ", 0) == 0 && l.find("closingwordofthetest") != std::string::npos) return true;
            return false;
        })) << m_gateway.Transcript();
    }
    Until([] { return false; }, c.when == SCloseCase::kAfterALargeWrite ? 300 : 1000);
    if (c.signal == 0) {
        m_gateway.Write("quit\n");
    } else {
        ASSERT_TRUE(m_gateway.Signal(c.signal));
    }
    ASSERT_TRUE(Until([&] { return m_gateway.WaitExit(0) >= 0; }, 150000)) << m_gateway.Transcript();
    EXPECT_EQ(m_gateway.WaitExit(0), 0) << m_gateway.Transcript();
    // Read at once: the program ended only once the server had it.
    const std::string copy = BodyText(cloudtest::ReadText(m_dir.File("copy.bin")));
    EXPECT_EQ(copy, BodyText(ReferenceXml(stream + more, true))) << m_gateway.Transcript();
    EXPECT_NE(copy.find("closingwordofthetest"), std::string::npos);
    EXPECT_EQ(m_server.Count("FINAL "), 0u) << m_gateway.Transcript();
    EXPECT_TRUE(m_gateway.Has(kCloseNotice)) << m_gateway.Transcript();
    EXPECT_EQ(m_gateway.Count("Not delivered"), 0u) << m_gateway.Transcript();
    EXPECT_EQ(KeptFile(), "") << m_gateway.Transcript();
}

INSTANTIATE_TEST_SUITE_P(
    Close, GatewayClose,
    ::testing::Values(SCloseCase{"quit_after_an_open_line", SCloseCase::kAfterAnOpenLine, 0},
                      SCloseCase{"sigint_after_an_open_line", SCloseCase::kAfterAnOpenLine, SIGINT},
                      SCloseCase{"sigterm_after_a_large_write", SCloseCase::kAfterALargeWrite, SIGTERM},
                      SCloseCase{"sighup_after_a_large_write", SCloseCase::kAfterALargeWrite, SIGHUP},
                      SCloseCase{"ctrl_backslash_sigquit_after_a_large_write", SCloseCase::kAfterALargeWrite, SIGQUIT},
                      SCloseCase{"sigquit_in_the_question", SCloseCase::kInTheQuestion, SIGQUIT},
                      SCloseCase{"sighup_in_the_question", SCloseCase::kInTheQuestion, SIGHUP},
                      SCloseCase{"sigterm_in_the_question", SCloseCase::kInTheQuestion, SIGTERM}),
    [](const ::testing::TestParamInfo<SCloseCase>& info) { return std::string(info.param.name); });

// A quit while connected, with 2 MB waiting in the port (the end's read takes at least 4 s at
// 64 KiB a tick of 125 ms), then a SIGHUP once the same-close moment is over (1.5 s after the
// close's note, the status ticking meanwhile): a hangup is never a deliberate second close,
// whenever it comes, so it does not cut the read. The server's copy holds every word once the
// program has ended with status 0, and nothing had to be kept.
TEST_F(GatewayEndToEnd, AHangupLongAfterAQuitNeverCutsTheRun) {
    CKR2Generator generator;
    int fd = -1;
    std::string stream;
    ASSERT_NO_FATAL_FAILURE(ConnectAndWriteFirstWords(generator, &fd, &stream));
    const std::string backlog = OldWords(2000000) + " backlogclosingword ";
    ASSERT_EQ(nimbrel::platform::WriteAll(fd, backlog.data(), backlog.size()), 0);
    close(fd);
    m_gateway.Write("quit\n");
    ASSERT_TRUE(Until([&] { return m_gateway.Has(kCloseNotice); })) << m_gateway.Transcript();
    Until([] { return false; }, 1500);
    ASSERT_LT(m_gateway.WaitExit(0), 0) << "the read ended before the hangup\n" << m_gateway.Transcript();
    ASSERT_TRUE(m_gateway.Signal(SIGHUP));
    ASSERT_TRUE(Until([&] { return m_gateway.WaitExit(0) >= 0; }, 150000)) << m_gateway.Transcript();
    EXPECT_EQ(m_gateway.WaitExit(0), 0) << m_gateway.Transcript();
    EXPECT_EQ(BodyText(cloudtest::ReadText(m_dir.File("copy.bin"))), BodyText(ReferenceXml(stream + backlog, true)))
        << m_gateway.Transcript();
    EXPECT_EQ(m_server.Count("FINAL "), 0u) << m_gateway.Transcript();
    EXPECT_EQ(KeptFile(), "") << m_gateway.Transcript();
}

// Started under nohup (SIGHUP ignored: the user asked the run to outlive its terminal), the
// gateway leaves SIGHUP ignored: a hangup in the middle of a run ends nothing. The words
// written after it reach the server, and the run and the program end when the user says so.
TEST_F(GatewayEndToEnd, UnderNohupAHangupEndsNothing) {
    CKR2Generator generator;
    std::string terminal, link;
    ASSERT_TRUE(StartPort(&link, &terminal));
    ASSERT_TRUE(m_gateway.Start({"/usr/bin/nohup", NIMBREL_PROGRAM, "--text"}, Environment()));
    ASSERT_TRUE(Until([&] { return m_gateway.Has("port: Connect your CAT software to serial port: " + link); }))
        << m_gateway.Transcript();
    ASSERT_NO_FATAL_FAILURE(ConnectAndAwaitLogin());
    const int fd = open(terminal.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << terminal;
    std::string stream;
    for (int i = 0; i < 30; ++i) stream += generator.Next(500);
    ASSERT_EQ(nimbrel::platform::WriteAll(fd, stream.data(), stream.size()), 0);
    ASSERT_TRUE(CopyHoldsTextOf(stream));
    ASSERT_TRUE(m_gateway.Signal(SIGHUP));
    // A command sent after the hangup is answered after it: by then the hangup was taken.
    m_gateway.Write("help\n");
    ASSERT_TRUE(Until([&] { return m_gateway.HasPrefix("commands: "); })) << m_gateway.Transcript();
    EXPECT_FALSE(m_gateway.Has(kCloseNotice)) << m_gateway.Transcript();
    std::string more;
    for (int i = 0; i < 10; ++i) more += generator.Next(500);
    more += " wordafterthehangup";
    ASSERT_EQ(nimbrel::platform::WriteAll(fd, more.data(), more.size()), 0);
    close(fd);
    ASSERT_TRUE(CopyHoldsTextOf(stream + more));
    ASSERT_LT(m_gateway.WaitExit(0), 0) << m_gateway.Transcript();
    ASSERT_NO_FATAL_FAILURE(DisconnectWithFinal());
    m_gateway.Write("quit\n");
    ASSERT_TRUE(Until([&] { return m_gateway.WaitExit(0) >= 0; })) << m_gateway.Transcript();
    EXPECT_EQ(m_gateway.WaitExit(0), 0) << m_gateway.Transcript();
    EXPECT_EQ(KeptFile(), "") << m_gateway.Transcript();
}

// The host's name lookup never answers (a network whose name server stopped answering: a
// preloaded stand-in for the system's resolver waits for ever for the test's host). Nothing
// waits for it: connected and words written, the attempt fails after the lookup's bound, said
// in the log as a failed attempt, and a second Ctrl-C 1.5 s after the first ends the program
// (the run cut, the transcript kept); `quit` after a Disconnect that has ended ends it too.
// (Without the mend the program never ends here: the test's bound is far below "never".)
class GatewayUnansweredLookup : public GatewayEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(GatewayUnansweredLookup, NoEndWaitsForTheLookup) {
    const bool secondClose = GetParam();
    const std::string host = "cloud.unanswered.invalid";
    const std::string settings = "[Settings]\nHost=" + host + "\nPort=" + std::to_string(m_server.Port()) +
                                 "\nPinnedKeyModulus=" + m_id.modulus + "\nRingName=" + m_ring + "\n";
    ASSERT_EQ(nimbrel::platform::WriteFileAtomically(m_dir.File("config/Vellory/Nimbrel/Nimbrel.ini"), settings, 0600),
              0);
    std::vector<std::string> env = Environment();
    env.push_back(std::string("LD_PRELOAD=") + NIMBREL_UNANSWERED_LOOKUP);
    // A sanitizer's runtime would otherwise refuse a library loaded before it.
    bool asan = false;
    for (std::string& e : env) {
        if (e.rfind("ASAN_OPTIONS=", 0) == 0) {
            e += ":verify_asan_link_order=0";
            asan = true;
        }
    }
    if (!asan) env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    std::string terminal, link;
    ASSERT_TRUE(StartPort(&link, &terminal));
    ASSERT_TRUE(m_gateway.Start({NIMBREL_PROGRAM, "--text"}, env));
    ASSERT_TRUE(Until([&] { return m_gateway.Has("port: Connect your CAT software to serial port: " + link); }))
        << m_gateway.Transcript();
    m_gateway.Write("connect\nab12\nsecret12\n");
    ASSERT_TRUE(Until([&] { return LastStatus() == "status: Connecting..."; })) << m_gateway.Transcript();
    if (secondClose) {
        const int fd = open(terminal.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << terminal;
        CKR2Generator generator;
        std::string stream;
        for (int i = 0; i < 4; ++i) stream += generator.Next(500);
        stream += " closingwordofthetest ";
        ASSERT_EQ(nimbrel::platform::WriteAll(fd, stream.data(), stream.size()), 0);
        close(fd);
        ASSERT_TRUE(Until([&] {
            return m_gateway.Has("nimbrel: cloud link: the name \"" + host + "\" did not resolve within 10 s");
        })) << m_gateway.Transcript();
        EXPECT_EQ(LastStatus(), "status: Connecting...");
        ASSERT_TRUE(m_gateway.Signal(SIGINT));
        ASSERT_TRUE(Until([&] { return m_gateway.Has(kCloseNotice); })) << m_gateway.Transcript();
        Until([] { return false; }, 1500);
        ASSERT_LT(m_gateway.WaitExit(0), 0) << "the run's end was over before the second close\n"
                                            << m_gateway.Transcript();
        ASSERT_TRUE(m_gateway.Signal(SIGINT));
    } else {
        m_gateway.Write("disconnect\nok\n");
        ASSERT_TRUE(Until([&] { return LastStatus() == "status: No Connection." && m_gateway.Has("button: Connect"); }))
            << m_gateway.Transcript();
        m_gateway.Write("quit\n");
    }
    ASSERT_TRUE(Until([&] { return m_gateway.WaitExit(0) >= 0; }, 20000)) << "the program did not end\n"
                                                                          << m_gateway.Transcript();
    if (secondClose) {
        EXPECT_EQ(m_gateway.WaitExit(0), 3) << m_gateway.Transcript();
        EXPECT_NE(KeptFile(), "") << m_gateway.Transcript();
    } else {
        EXPECT_EQ(m_gateway.WaitExit(0), 0) << m_gateway.Transcript();
    }
}

INSTANTIATE_TEST_SUITE_P(Lookup, GatewayUnansweredLookup, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "a_second_ctrl_c" : "quit_after_a_disconnect");
                         });

// One close during a Disconnect's final read that outlasts it by seconds (1.5 MB waiting in
// the port at the OK: the parser takes at most 64 KiB a tick of 125 ms, so at least 3 s). With
// a server that reads everything, the server's copy is whole once the program has ended, and
// the exit status is 0. (A server whose program is still reading what its TCP acknowledged
// 1.5 s after the last acknowledgement, as the test's server is on a busy machine, is not known
// to have read the end: the text goes again on a new connection, so the final message may
// arrive more than once, and the log says why.) With the server gone meanwhile (it drops the link and refuses new
// ones), the Disconnect's delivery cannot arrive: the program ends with status 3, and the log
// names the file that keeps the whole transcript and the word from which the server's copy
// may lack it.
class GatewayCloseDuringTheRead : public GatewayEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(GatewayCloseDuringTheRead, TheProgramEndsOnceTheDisconnectHasEnded) {
    const bool serverGone = GetParam();
    CKR2Generator generator;
    int fd = -1;
    std::string stream;
    ASSERT_NO_FATAL_FAILURE(ConnectAndWriteFirstWords(generator, &fd, &stream));
    m_gateway.Write("disconnect\n");
    ASSERT_TRUE(Until([&] { return m_gateway.HasPrefix("question: Disconnect from Halvora Cloud Server."); }))
        << m_gateway.Transcript();
    const std::string backlog = OldWords(1500000) + " backlogclosingword ";
    ASSERT_EQ(nimbrel::platform::WriteAll(fd, backlog.data(), backlog.size()), 0);
    close(fd);
    Until([] { return false; }, 1000);
    m_gateway.Write("ok\n");
    ASSERT_TRUE(Until([&] { return m_gateway.Count("button: Connect") == 2; })) << m_gateway.Transcript();
    ASSERT_TRUE(m_gateway.Signal(SIGTERM));
    ASSERT_TRUE(Until([&] { return m_gateway.Has(kCloseNotice); })) << m_gateway.Transcript();
    if (serverGone) {
        m_server.Command("REFUSE");
        m_server.Command("DROP");
    }
    ASSERT_TRUE(Until([&] { return m_gateway.WaitExit(0) >= 0; }, 150000)) << m_gateway.Transcript();
    const std::string notRead = nimbrel::platform::Utf16ToUtf8(nimbrel::cloud::kNotReadAtEnd);
    EXPECT_FALSE(m_gateway.Has("nimbrel: serial input: " + notRead)) << m_gateway.Transcript();
    if (!serverGone) {
        EXPECT_EQ(m_gateway.WaitExit(0), 0) << m_gateway.Transcript();
        // Read at once: the program ended only once the server had it.
        EXPECT_EQ(BodyText(cloudtest::ReadText(m_dir.File("copy.bin"))), BodyText(ReferenceXml(stream + backlog, true)))
            << m_gateway.Transcript();
        const size_t finals = m_server.Count("FINAL ");
        EXPECT_GE(finals, 1u) << m_gateway.Transcript();
        if (finals > 1) {
            const std::string server = "nimbrel: cloud link: the server 127.0.0.1 ";
            EXPECT_TRUE(m_gateway.HasPrefix(server + "did not end the session") ||
                        m_gateway.HasPrefix(server + "acknowledged nothing more"))
                << m_gateway.Transcript();
        }
        EXPECT_TRUE(FinalsOk()) << m_gateway.Transcript();
        EXPECT_EQ(KeptFile(), "") << m_gateway.Transcript();
    } else {
        EXPECT_EQ(m_gateway.WaitExit(0), nimbrel::app::CCorvaneToCloudDlg::kExitServerMayLack)
            << m_gateway.Transcript();
        EXPECT_EQ(nimbrel::app::CCorvaneToCloudDlg::kExitServerMayLack, 3);
        EXPECT_TRUE(m_gateway.Has("nimbrel: cloud link: " +
                                  nimbrel::platform::Utf16ToUtf8(nimbrel::cloud::kNotDeliveredSinceLoss)))
            << m_gateway.Transcript();
        EXPECT_TRUE(KeptFileHoldsTextOf(stream + backlog)) << m_gateway.Transcript();
        EXPECT_EQ(m_server.Count("FINAL "), 0u) << m_gateway.Transcript();
    }
}

INSTANTIATE_TEST_SUITE_P(Close, GatewayCloseDuringTheRead, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "server_gone" : "server_reads_everything");
                         });

// A server that reads the whole transcript and the final message, and answers the end of the
// session with a fatal TLS alert (it failed), at every connection: the real program never takes
// that for the server's clean end. It delivers again, then says what it knows: the server did
// not confirm the end, the whole transcript is kept, and the program ends with status 3.
class GatewayServerFailsAtTheEnd : public GatewayEndToEnd {
protected:
    GatewayServerFailsAtTheEnd() { m_serverOptions = {"--on-final", "alert"}; }
};

TEST_F(GatewayServerFailsAtTheEnd, TheRunEndsSayingTheServerMayLackTheText) {
    CKR2Generator generator;
    int fd = -1;
    std::string stream;
    ASSERT_NO_FATAL_FAILURE(ConnectAndWriteFirstWords(generator, &fd, &stream));
    close(fd);
    m_gateway.Write("disconnect\nok\n");
    const std::string report = nimbrel::platform::Utf16ToUtf8(nimbrel::cloud::kNotConfirmedAtEnd);
    ASSERT_TRUE(Until([&] { return LastStatus() == "status: " + report; }, 60000)) << m_gateway.Transcript();
    EXPECT_GE(m_server.Count("ALERTED "), 2u) << m_gateway.Transcript();
    EXPECT_EQ(m_server.Count("ALERTED "), m_server.Count("FINAL ")) << m_gateway.Transcript();
    EXPECT_TRUE(FinalsOk()) << m_gateway.Transcript();
    EXPECT_TRUE(m_gateway.HasPrefix("nimbrel: cloud link: the TLS session with 127.0.0.1 failed: "))
        << m_gateway.Transcript();
    EXPECT_TRUE(m_gateway.Has("nimbrel: cloud link: " + report)) << m_gateway.Transcript();
    EXPECT_TRUE(KeptFileHoldsTextOf(stream)) << m_gateway.Transcript();
    m_gateway.Write("quit\n");
    EXPECT_EQ(m_gateway.WaitExit(10000), nimbrel::app::CCorvaneToCloudDlg::kExitServerMayLack)
        << m_gateway.Transcript();
}

// An interactive shell with job control on a pseudo-terminal of its own (a session of its own,
// the terminal its controlling one), typed at as a user types, and read from the terminal's
// side. The programs it runs are its jobs.
class CShellTerminal : public CPseudoTerminalProgram {
public:
    ~CShellTerminal() {
        // The shell's jobs first: they would outlive it.
        for (const pid_t job : Children()) ::kill(job, SIGKILL);
    }
    // `shell` is bash or dash; the environment gives it a plain prompt ("$ ") and no history.
    bool Start(const std::string& shell, std::vector<std::string> env) {
        std::vector<std::string> a = {"/bin/" + shell, "-i"};
        if (shell == "bash") a = {"/bin/bash", "--norc", "--noprofile", "-i"};
        env.insert(env.end(), {"PS1=$ ", "TERM=dumb", "HISTFILE=/dev/null"});
        return Spawn(a, env, true);
    }
    // Whether the terminal echoes what is typed (the pseudo-terminal's settings, read on its
    // controlling side).
    [[nodiscard]] bool Echo() const {
        termios t{};
        return ::tcgetattr(m_master, &t) == 0 && (t.c_lflag & ECHO) != 0;
    }
    // The processes the shell started (its jobs), by /proc.
    [[nodiscard]] std::vector<pid_t> Children() const { return ChildrenOf(m_pid); }
    // The processes `parent` started, by /proc.
    [[nodiscard]] static std::vector<pid_t> ChildrenOf(pid_t parent) {
        std::vector<pid_t> children;
        if (parent <= 0) return children;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string stat = cloudtest::ReadText(entry.path().string() + "/stat");
            const size_t end = stat.rfind(')');
            if (end == std::string::npos) continue;
            int ppid = 0;
            char state = 0;
            if (std::sscanf(stat.c_str() + end + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
                children.push_back(std::stoi(pid));
        }
        return children;
    }
};

// The password's prompt of a connect typed at the gateway, run from an interactive shell, is
// left by a stop: Ctrl-Z (the terminal's suspend character), or SIGSTOP from another process;
// then the job is continued by fg, or by bg and then fg. At every key of the password the
// terminal's echo is off, and the terminal never shows one; the prompt is shown again once the
// job is in the foreground, and the password reaches the server (it logs in). Under dash, which
// leaves the terminal as the job left it, echo is on while the job is stopped by Ctrl-Z: the
// gateway put the settings back before it stopped.
// The gateway also runs as a script's child (`bash -c`, as scripts/run.sh runs it), the
// script being the shell's job: at Ctrl-Z the script stops at once and the shell takes the
// terminal back, whatever the gateway's stop does meanwhile. And that order forced: the script
// stopped first and the shell holding the terminal, then the gateway's own stop taken from the
// background, where a change of the terminal would stop it inside the stop (SIGTTOU) and fg's
// continue would arrive there: the gateway leaves the terminal alone, stops, and on fg turns
// echo off and shows its prompt again, never stopping where the shell does not know it.
struct SJobRoad {
    const char* name;
    const char* shell;
    bool ctrlZ;  // Ctrl-Z; else SIGSTOP
    bool bg;  // bg before fg
    bool script = false;  // the gateway is the child of a script that is the shell's job
    bool scriptFirst = false;  // the script stopped first, then the gateway (SIGTSTP to each)
};

void PrintTo(const SJobRoad& c, std::ostream* os) {
    *os << c.name;
}

// The gateway started from a shell of its own.
class GatewayFromAShell : public GatewayEndToEnd {
protected:
    // Waits until the terminal shows `text` after `from`; its place, or npos.
    size_t Shown(CShellTerminal& shell, const std::string& text, size_t from, int maxMs = 30000) {
        size_t at = std::string::npos;
        Until(
            [&] {
                shell.Drain();
                at = shell.Shown().find(text, from);
                return at != std::string::npos;
            },
            maxMs);
        return at;
    }
    // The port started, and the gateway started from `shellName`, showing the port: the
    // gateway's process. `portTerminal` (may be null): the port's terminal, for the CAT program.
    // With `script` (may be null), the gateway is run by a script (bash -c), the shell's job,
    // whose process goes there.
    pid_t StartGateway(CShellTerminal& shell, const std::string& shellName, std::string* portTerminal = nullptr,
                       pid_t* script = nullptr) {
        std::string terminal, link;
        EXPECT_TRUE(StartPort(&link, &terminal));
        if (portTerminal != nullptr) *portTerminal = terminal;
        EXPECT_TRUE(shell.Start(shellName, Environment()));
        EXPECT_NE(Shown(shell, "$ ", 0), std::string::npos) << shell.Shown();
        const std::string command = std::string(NIMBREL_PROGRAM) + " --text";
        // A command after the gateway's, so that the script's shell waits for it as a child.
        shell.Type(script != nullptr ? "bash -c '" + command + "; true'\n" : command + "\n");
        EXPECT_NE(Shown(shell, "port: Connect your CAT software to serial port: " + link, 0), std::string::npos)
            << shell.Shown();
        std::vector<pid_t> jobs = shell.Children();
        EXPECT_EQ(jobs.size(), 1u);
        if (script != nullptr && !jobs.empty()) {
            *script = jobs.front();
            jobs = CShellTerminal::ChildrenOf(*script);
            EXPECT_EQ(jobs.size(), 1u);
        }
        return jobs.empty() ? -1 : jobs.front();
    }
};

// The terminal's settings as the gateway left them, read by a command of the shell (which
// gives its commands the settings its last job left): echo and the line's editing are on.
void ExpectSettingsBack(CShellTerminal& shell, size_t from) {
    // Typed at the shell's prompt: a line typed ahead of it is echoed before the prompt, which
    // then stands at the start of the line read below.
    const auto atPrompt = [&] {
        shell.Drain();
        const std::string& shown = shell.Shown();
        return shown.size() >= 2 && shown.compare(shown.size() - 2, 2, "$ ") == 0;
    };
    const int64_t prompt = NowMs() + 10000;
    while (!atPrompt() && NowMs() < prompt) {
        const timespec t{0, 10000000};
        nanosleep(&t, nullptr);
    }
    ASSERT_TRUE(atPrompt()) << shell.Shown();
    shell.Type(
        "stty -a | tr ' ;' '\\n\\n' | grep -x -e -echo -e echo -e icanon -e -icanon | tr '\\n' ' '; echo "
        "sett\"\"ings\n");
    const int64_t deadline = NowMs() + 10000;
    size_t at = std::string::npos;
    while (NowMs() < deadline) {
        shell.Drain();
        at = shell.Shown().find("settings\n", from);
        if (at != std::string::npos && at > 0 && shell.Shown()[at - 1] == ' ') break;
        at = std::string::npos;
        const timespec t{0, 10000000};
        nanosleep(&t, nullptr);
    }
    ASSERT_NE(at, std::string::npos) << shell.Shown();
    const size_t line = shell.Shown().rfind('\n', at);
    EXPECT_EQ(shell.Shown().substr(line + 1, at - line - 1), "icanon echo ") << shell.Shown();
}

// The state letter of a process (/proc/<pid>/stat), or 0.
char ProcessState(pid_t pid) {
    const std::string stat = cloudtest::ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : 0;
}

class GatewayJobControl : public GatewayFromAShell, public ::testing::WithParamInterface<SJobRoad> {};

TEST_P(GatewayJobControl, ThePasswordStaysHiddenThroughAStopAndTheJobsContinue) {
    const SJobRoad& c = GetParam();
    CShellTerminal shell;
    pid_t script = -1;
    const pid_t gateway = StartGateway(shell, c.shell, nullptr, c.script ? &script : nullptr);
    ASSERT_GT(gateway, 0) << shell.Shown();
    shell.Type("connect\n");
    ASSERT_NE(Shown(shell, "Session Code: ", 0), std::string::npos) << shell.Shown();
    shell.Type("ab12\n");
    const size_t prompt = Shown(shell, "Password: ", 0);
    ASSERT_NE(prompt, std::string::npos) << shell.Shown();
    EXPECT_FALSE(shell.Echo());

    if (c.scriptFirst) {
        ASSERT_EQ(kill(script, SIGTSTP), 0);
        const size_t stopped = Shown(shell, "Stopped", prompt);
        ASSERT_NE(stopped, std::string::npos) << shell.Shown();
        ASSERT_NE(Shown(shell, "$ ", stopped), std::string::npos) << shell.Shown();
        // The shell has the terminal: the gateway's stop comes in the background.
        ASSERT_EQ(kill(gateway, SIGTSTP), 0);
        ASSERT_TRUE(Until([&] { return ProcessState(gateway) == 'T'; }, 10000)) << "the gateway did not stop";
    } else if (c.ctrlZ) {
        shell.Type("\x1a");
    } else {
        ASSERT_EQ(kill(gateway, SIGSTOP), 0);
    }
    size_t at = Shown(shell, "Stopped", prompt);
    ASSERT_NE(at, std::string::npos) << shell.Shown();
    // dash puts nothing back: what the terminal has is what the gateway left at its stop.
    if (c.ctrlZ && std::string(c.shell) == "dash") {
        EXPECT_TRUE(shell.Echo()) << "echo left off at the stop";
    }
    at = Shown(shell, "$ ", at);
    ASSERT_NE(at, std::string::npos) << shell.Shown();
    if (c.bg) {
        shell.Type("bg\n");
        at = Shown(shell, "bg\n", at);
        ASSERT_NE(at, std::string::npos) << shell.Shown();
        at = Shown(shell, "$ ", at);
        ASSERT_NE(at, std::string::npos) << shell.Shown();
        // Continued in the background at its password's prompt, the job stops again as a
        // background job that needs its terminal (each of its processes, the script too); fg is
        // typed once the shell knows it.
        ASSERT_TRUE(
            Until([&] { return ProcessState(gateway) == 'T' && (script <= 0 || ProcessState(script) == 'T'); }, 10000))
            << "not stopped after bg";
        shell.Type("jobs\n");
        at = Shown(shell, "jobs\n", at);
        ASSERT_NE(at, std::string::npos) << shell.Shown();
        at = Shown(shell, "Stopped", at);
        ASSERT_NE(at, std::string::npos) << shell.Shown();
        at = Shown(shell, "$ ", at);
        ASSERT_NE(at, std::string::npos) << shell.Shown();
    }
    shell.Type("fg\n");
    at = Shown(shell, "fg\n", at);
    ASSERT_NE(at, std::string::npos) << shell.Shown();
    // The prompt again, once the job is in the foreground.
    at = Shown(shell, "Password: ", at);
    ASSERT_NE(at, std::string::npos) << "no prompt after fg:\n" << shell.Shown();
    const std::string password = "secret12";
    for (const char key : password) {
        EXPECT_FALSE(shell.Echo()) << "echo on at the key '" << key << "':\n" << shell.Shown();
        shell.Type(std::string(1, key));
        Until([] { return false; }, 20);
        shell.Drain();
    }
    shell.Type("\n");
    ASSERT_NE(Shown(shell, "status: Connected.", at), std::string::npos) << shell.Shown();
    EXPECT_TRUE(Until([&] { return m_server.Count("LOGIN ") > 0; })) << shell.Shown();
    EXPECT_EQ(shell.Shown().find("ecret"), std::string::npos) << shell.Shown();
    EXPECT_FALSE(shell.Echo()) << "the terminal echoes while the gateway reads it";
    shell.Type("quit\n");
    ASSERT_TRUE(Until([&] { return shell.Children().empty(); })) << shell.Shown();
    shell.Type("echo gateway ended $?\n");
    EXPECT_NE(Shown(shell, "gateway ended 0", at), std::string::npos) << shell.Shown();
    ExpectSettingsBack(shell, at);
}

INSTANTIATE_TEST_SUITE_P(Roads, GatewayJobControl,
                         ::testing::Values(SJobRoad{"bash_ctrl_z_fg", "bash", true, false},
                                           SJobRoad{"bash_ctrl_z_bg_fg", "bash", true, true},
                                           SJobRoad{"bash_sigstop_fg", "bash", false, false},
                                           SJobRoad{"dash_ctrl_z_fg", "dash", true, false},
                                           SJobRoad{"dash_ctrl_z_bg_fg", "dash", true, true},
                                           SJobRoad{"bash_script_ctrl_z_fg", "bash", true, false, true},
                                           SJobRoad{"bash_script_ctrl_z_bg_fg", "bash", true, true, true},
                                           SJobRoad{"bash_script_stopped_first_continued_inside_the_stop_fg", "bash",
                                                    true, false, true, true}),
                         [](const ::testing::TestParamInfo<SJobRoad>& info) { return std::string(info.param.name); });

// A connect's lines pasted at once at each prompt of the gateway run from an interactive bash
// (at the command prompt "connect⏎CODE⏎PASSWORD⏎", at the session code's "CODE⏎PASSWORD⏎"):
// the terminal shows the command and the code, never the password, and the password reaches
// the server whole; the terminal's settings are back once the gateway ended.
class GatewayPaste : public GatewayFromAShell, public ::testing::WithParamInterface<bool> {};

TEST_P(GatewayPaste, ThePasswordNeverShowsAndReachesTheServer) {
    const bool atTheCodesPrompt = GetParam();
    CShellTerminal shell;
    const pid_t gateway = StartGateway(shell, "bash");
    ASSERT_GT(gateway, 0) << shell.Shown();
    size_t at = shell.Shown().size();
    if (atTheCodesPrompt) {
        shell.Type("connect\n");
        at = Shown(shell, "Session Code: ", at);
        ASSERT_NE(at, std::string::npos) << shell.Shown();
        shell.Type("ab12\npw27443Qz\n");
    } else {
        shell.Type("connect\nab12\npw27443Qz\n");
    }
    ASSERT_NE(Shown(shell, "status: Connected.", at), std::string::npos) << shell.Shown();
    ASSERT_TRUE(Until([&] { return m_server.Count("LOGIN ") > 0; })) << shell.Shown();
    // The password's length as the server read it (9 characters, 18 bytes).
    EXPECT_TRUE(m_server.Has("LOGIN 62 18")) << "the password did not reach the server whole";
    EXPECT_NE(Shown(shell, "connect\n", 0), std::string::npos) << shell.Shown();
    EXPECT_NE(Shown(shell, "Session Code: ab12\n", 0), std::string::npos) << shell.Shown();
    EXPECT_EQ(shell.Shown().find("27443"), std::string::npos) << shell.Shown();
    shell.Type("quit\n");
    ASSERT_TRUE(Until([&] { return shell.Children().empty(); })) << shell.Shown();
    shell.Type("echo gateway ended $?\n");
    EXPECT_NE(Shown(shell, "gateway ended 0", at), std::string::npos) << shell.Shown();
    Until([] { return false; }, 200);
    shell.Drain();
    EXPECT_EQ(shell.Shown().find("27443"), std::string::npos) << shell.Shown();
    ExpectSettingsBack(shell, at);
}

INSTANTIATE_TEST_SUITE_P(Paste, GatewayPaste, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "at_the_session_codes_prompt" : "at_the_command_prompt");
                         });

// A connect's three lines typed (or pasted) while the program starts, from an interactive bash:
// the terminal never echoes them, not even before the view reads its terminal. The program is
// held where it first reads its settings (a preloaded stand-in, until the lines are in the
// terminal's input): the view's settings are made before that, so the terminal shows the
// command and the code only as their prompts take them, and the password never; the
// password reaches the server whole, and the settings are back once the program ended.
TEST_F(GatewayFromAShell, LinesTypedWhileTheProgramStartsAreNeverEchoed) {
    const std::string fifo = m_dir.File("held");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string terminal, link;
    ASSERT_TRUE(StartPort(&link, &terminal));
    CShellTerminal shell;
    ASSERT_TRUE(shell.Start("bash", Environment()));
    ASSERT_NE(Shown(shell, "$ ", 0), std::string::npos) << shell.Shown();
    // A sanitizer's runtime would otherwise refuse a library loaded before it.
    shell.Type(std::string("LD_PRELOAD=") + NIMBREL_HELD_OPEN +
               " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 NIMBREL_HOLD_OPEN=" +
               m_dir.File("config/Vellory/Nimbrel/Nimbrel.ini") + " NIMBREL_HOLD_FIFO=" + fifo + " " + NIMBREL_PROGRAM +
               " --text\n");
    // Held once the stand-in has the fifo open for reading.
    int held = -1;
    ASSERT_TRUE(Until([&] {
        held = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return held >= 0;
    })) << shell.Shown();
    shell.Drain();
    const size_t at = shell.Shown().size();
    const std::string lines = "connect\nab12\npw58213Qz\n";
    shell.Type(lines);
    // The terminal has taken them (and echoed them, were its echo on): they wait in its input.
    const int input = open(ptsname(shell.Master()), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(input, 0);
    int waiting = 0;
    const bool taken =
        Until([&] { return ioctl(input, FIONREAD, &waiting) == 0 && waiting >= static_cast<int>(lines.size()); });
    close(input);
    ASSERT_TRUE(taken) << waiting;
    close(held);
    ASSERT_NE(Shown(shell, "status: Connected.", at), std::string::npos) << shell.Shown();
    ASSERT_TRUE(Until([&] { return m_server.Count("LOGIN ") > 0; })) << shell.Shown();
    // The password's length as the server read it (9 characters, 18 bytes).
    EXPECT_TRUE(m_server.Has("LOGIN 62 18")) << "the password did not reach the server whole";
    EXPECT_NE(Shown(shell, "connect\n", at), std::string::npos) << shell.Shown();
    EXPECT_NE(Shown(shell, "Session Code: ab12\n", at), std::string::npos) << shell.Shown();
    EXPECT_EQ(shell.Shown().find("58213"), std::string::npos) << shell.Shown();
    shell.Type("quit\n");
    ASSERT_TRUE(Until([&] { return shell.Children().empty(); })) << shell.Shown();
    shell.Type("echo gateway ended $?\n");
    EXPECT_NE(Shown(shell, "gateway ended 0", at), std::string::npos) << shell.Shown();
    shell.Drain();
    EXPECT_EQ(shell.Shown().find("58213"), std::string::npos) << shell.Shown();
    ExpectSettingsBack(shell, at);
}

// The program never ends on its own while its password's prompt is open, and a close ends it
// there with what was typed discarded, run from an interactive bash: a gateway started before
// its virtual port, whose countdown holds while the prompt stays open past it, ended by
// Ctrl-C; SIGTERM. And once the program is ending (quit while the delivery waits on a stalled
// server), a connect pasted with its session code and password opens no prompt: it is answered
// that the program is ending, and its lines go with it, shown nowhere; the delivery gives up and
// the program ends. What was typed never reaches the shell (it is not shown at the shell's
// prompt, not run, not in its history), and the terminal's settings are back.
struct SPromptEndRoad {
    const char* name;
    enum EHow {
        kCountdownHolds,
        kConnectAfterQuit,
        kSigterm
    } how;
};

void PrintTo(const SPromptEndRoad& c, std::ostream* os) {
    *os << c.name;
}

class GatewayEndsAtAPrompt : public GatewayFromAShell, public ::testing::WithParamInterface<SPromptEndRoad> {};

TEST_P(GatewayEndsAtAPrompt, WhatWasTypedNeverReachesTheShell) {
    const SPromptEndRoad& c = GetParam();
    CShellTerminal shell;
    pid_t gateway = -1;
    size_t at = 0;
    if (c.how == SPromptEndRoad::kCountdownHolds) {
        ASSERT_TRUE(shell.Start("bash", Environment()));
        ASSERT_NE(Shown(shell, "$ ", 0), std::string::npos) << shell.Shown();
        shell.Type(std::string(NIMBREL_PROGRAM) + " --text\n");
        at = Shown(shell, "status: Exit in ", 0);
        ASSERT_NE(at, std::string::npos) << shell.Shown();
        const std::vector<pid_t> jobs = shell.Children();
        ASSERT_EQ(jobs.size(), 1u);
        gateway = jobs.front();
    } else {
        std::string portTerminal;
        gateway = StartGateway(shell, "bash", &portTerminal);
        ASSERT_GT(gateway, 0) << shell.Shown();
        if (c.how == SPromptEndRoad::kConnectAfterQuit) {
            shell.Type("connect\n");
            ASSERT_NE(Shown(shell, "Session Code: ", 0), std::string::npos) << shell.Shown();
            shell.Type("ab12\n");
            ASSERT_NE(Shown(shell, "Password: ", 0), std::string::npos) << shell.Shown();
            shell.Type("secret12\n");
            at = Shown(shell, "status: Connected.", 0);
            ASSERT_NE(at, std::string::npos) << shell.Shown();
            ASSERT_TRUE(Until([&] { return m_server.Count("LOGIN ") > 0; })) << shell.Shown();
            // The server gone: the words written since wait for a delivery that never arrives.
            m_server.Command("REFUSE");
            m_server.Command("DROP");
            at = Shown(shell, "status: Lost Connection!", at);
            ASSERT_NE(at, std::string::npos) << shell.Shown();
            const int fd = open(portTerminal.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(fd, 0) << portTerminal;
            CKR2Generator generator;
            const std::string words = generator.Next(500) + generator.Next(500) + " closingwordofthetest";
            ASSERT_EQ(nimbrel::platform::WriteAll(fd, words.data(), words.size()), 0);
            close(fd);
            at = Shown(shell, "closingwordofthetest", at);
            ASSERT_NE(at, std::string::npos) << shell.Shown();
            shell.Type("quit\n");
            at = Shown(shell, "note: The program ends once", at);
            ASSERT_NE(at, std::string::npos) << shell.Shown();
        }
    }
    if (c.how == SPromptEndRoad::kConnectAfterQuit) {
        shell.Type("connect\nab12\npw27443Qz\n");
        at = Shown(shell, "note: The program is ending", at);
        ASSERT_NE(at, std::string::npos) << shell.Shown();
    } else {
        shell.Type("connect\n");
        at = Shown(shell, "Session Code: ", at);
        ASSERT_NE(at, std::string::npos) << shell.Shown();
        shell.Type("ab12\n");
        at = Shown(shell, "Password: ", at);
        ASSERT_NE(at, std::string::npos) << shell.Shown();
        EXPECT_FALSE(shell.Echo());
        shell.Type("pw27443Qz");
    }
    if (c.how == SPromptEndRoad::kCountdownHolds) {
        // Twice the countdown's length: the program still runs, its prompt open.
        EXPECT_FALSE(Until([&] { return shell.Children().empty(); }, 10000))
            << "the countdown ended the program with its prompt open:\n"
            << shell.Shown();
    }
    // Typed while the prompt was open (the program still runs).
    const char state = ProcessState(gateway);
    ASSERT_TRUE(state != 0 && state != 'Z') << "the gateway ended before the keys were typed:\n" << shell.Shown();
    if (c.how == SPromptEndRoad::kSigterm) {
        ASSERT_EQ(kill(gateway, SIGTERM), 0);
    } else if (c.how == SPromptEndRoad::kCountdownHolds) {
        shell.Type("\x03");  // Ctrl-C
    }
    const bool ended = Until([&] { return shell.Children().empty(); }, 60000);
    if (!ended) ::kill(gateway, SIGKILL);
    ASSERT_TRUE(ended) << "the gateway did not end:\n" << shell.Shown();
    // The shell reads the terminal again; what it then reads, runs and keeps is looked at.
    shell.Type("history\n");
    shell.Type("echo gateway ended $?\n");
    ASSERT_NE(Shown(shell, "gateway ended", at), std::string::npos) << shell.Shown();
    Until([] { return false; }, 200);
    shell.Drain();
    EXPECT_EQ(shell.Shown().find("27443"), std::string::npos) << shell.Shown();
    EXPECT_EQ(shell.Shown().find("command not found"), std::string::npos) << shell.Shown();
    EXPECT_NE(shell.Shown().find("history"), std::string::npos) << shell.Shown();
    EXPECT_EQ(shell.Shown().find("Session Code: ", at), std::string::npos) << shell.Shown();
    ExpectSettingsBack(shell, at);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, GatewayEndsAtAPrompt,
    ::testing::Values(SPromptEndRoad{"the_countdown_holds_then_ctrl_c", SPromptEndRoad::kCountdownHolds},
                      SPromptEndRoad{"a_connect_pasted_after_quit_while_the_delivery_waits",
                                     SPromptEndRoad::kConnectAfterQuit},
                      SPromptEndRoad{"sigterm", SPromptEndRoad::kSigterm}),
    [](const ::testing::TestParamInfo<SPromptEndRoad>& info) { return std::string(info.param.name); });

// The terminal closed under the shell while the gateway, its foreground job, reads a large
// write and holds back the open line's last words: the kernel hangs the session up, and the
// shell forwards its own SIGHUP to the job as it ends, a few milliseconds after the kernel's.
// Both are one close, which no hangup ever cuts: once the program has ended (nobody is there
// to read what it says), the server's copy holds every word, the held-back ones too, and no
// file had to keep what the server lacks.
TEST_F(GatewayFromAShell, ATerminalClosedUnderTheShellIsOneCloseThatKeepsEveryWord) {
    CShellTerminal shell;
    std::string portTerminal;
    const pid_t gateway = StartGateway(shell, "bash", &portTerminal);
    ASSERT_GT(gateway, 0) << shell.Shown();
    shell.Type("connect\n");
    ASSERT_NE(Shown(shell, "Session Code: ", 0), std::string::npos) << shell.Shown();
    shell.Type("ab12\n");
    ASSERT_NE(Shown(shell, "Password: ", 0), std::string::npos) << shell.Shown();
    shell.Type("secret12\n");
    ASSERT_NE(Shown(shell, "status: Connected.", 0), std::string::npos) << shell.Shown();
    ASSERT_TRUE(Until([&] { return m_server.Count("LOGIN ") > 0; })) << shell.Shown();

    const int fd = open(portTerminal.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << portTerminal;
    // Old words, then words that end in a space and no line code: the parser holds them back.
    const std::string stream = OldWords(600000) + "\xFA heldbackwords ofthetest ";
    ASSERT_EQ(nimbrel::platform::WriteAll(fd, stream.data(), stream.size()), 0);
    close(fd);
    Until([] { return false; }, 300);
    shell.Hangup();
    const auto ended = [&] {
        const std::string stat = cloudtest::ReadText("/proc/" + std::to_string(gateway) + "/stat");
        const size_t paren = stat.rfind(')');
        return stat.empty() || (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z');
    };
    const bool endedInTime = Until(ended, 150000);
    if (!endedInTime) ::kill(gateway, SIGKILL);
    ASSERT_TRUE(endedInTime) << "the gateway did not end after the hangup";
    const std::string copy = BodyText(cloudtest::ReadText(m_dir.File("copy.bin")));
    EXPECT_EQ(copy, BodyText(ReferenceXml(stream, true)));
    EXPECT_NE(copy.find("heldbackwords ofthetest"), std::string::npos) << copy.substr(copy.size() - 200);
    EXPECT_EQ(m_server.Count("FINAL "), 0u);
    std::error_code ec;
    const std::string keptFolder = m_dir.File(".local/share/Vellory/Nimbrel");
    EXPECT_TRUE(!std::filesystem::exists(keptFolder, ec) || std::filesystem::is_empty(keptFolder, ec))
        << "a transcript was kept";
}

// Whether signal `signal` waits for process `pid` (its thread group's or its own pending set,
// /proc/<pid>/status).
bool SignalPending(pid_t pid, int signal) {
    const std::string status = cloudtest::ReadText("/proc/" + std::to_string(pid) + "/status");
    for (const char* field : {"\nShdPnd:\t", "\nSigPnd:\t"}) {
        const size_t at = status.find(field);
        if (at == std::string::npos) continue;
        const unsigned long long mask = std::strtoull(status.c_str() + at + std::strlen(field), nullptr, 16);
        if ((mask >> (signal - 1)) & 1u) return true;
    }
    return false;
}

// The gateway, run by a script that is the shell's job, put in the background (Ctrl-Z, bg) while
// the shell reads its commands at its prompt, takes a stop (SIGTSTP) there: its suspend changes
// nothing of the terminal (neither its settings nor its input) from the background, and sends
// its process group no SIGTTOU (a change tried from the background would stop the script, and
// so the job, under the shell). The job then comes back (fg) and ends as usual.
TEST_F(GatewayFromAShell, AStopInTheBackgroundChangesNothingOfTheShellsTerminal) {
    CShellTerminal shell;
    pid_t script = -1;
    const pid_t gateway = StartGateway(shell, "bash", nullptr, &script);
    ASSERT_GT(gateway, 0) << shell.Shown();
    size_t at = shell.Shown().size();
    shell.Type("\x1a");
    at = Shown(shell, "Stopped", at);
    ASSERT_NE(at, std::string::npos) << shell.Shown();
    shell.Type("bg\n");
    at = Shown(shell, "bg\n", at);
    ASSERT_NE(at, std::string::npos) << shell.Shown();
    at = Shown(shell, "$ ", at);
    ASSERT_NE(at, std::string::npos) << shell.Shown();
    ASSERT_TRUE(Until([&] { return ProcessState(gateway) != 'T' && ProcessState(script) != 'T'; }, 10000));
    // The shell reads its commands now: its settings are looked at before and after.
    Until([] { return false; }, 300);
    termios before{};
    ASSERT_EQ(tcgetattr(shell.Master(), &before), 0);
    ASSERT_EQ(kill(gateway, SIGTSTP), 0);
    ASSERT_TRUE(Until([&] { return ProcessState(gateway) == 'T'; }, 10000)) << "the gateway did not stop";
    // A SIGTTOU sent to the group is pending for the script or has stopped it by now.
    EXPECT_NE(ProcessState(script), 'T') << "the script was stopped";
    EXPECT_FALSE(SignalPending(script, SIGTTOU)) << "the job's group was sent SIGTTOU";
    termios after{};
    ASSERT_EQ(tcgetattr(shell.Master(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    // Continued in the background, then brought to the foreground: a job that runs gets no
    // continue from fg, and the gateway takes its terminal by itself.
    ASSERT_EQ(kill(gateway, SIGCONT), 0);
    ASSERT_TRUE(Until([&] { return ProcessState(gateway) != 'T'; }, 10000)) << "the gateway did not run on";
    shell.Type("fg\n");
    at = Shown(shell, "fg\n", at);
    ASSERT_NE(at, std::string::npos) << shell.Shown();
    shell.Type("quit\n");
    ASSERT_TRUE(Until([&] { return shell.Children().empty(); })) << shell.Shown();
    shell.Type("echo gateway ended $?\n");
    EXPECT_NE(Shown(shell, "gateway ended 0", at), std::string::npos) << shell.Shown();
}

// Ctrl-C drops the line being typed, as the terminal's own key does: a "quit" typed after it,
// as the close's notice says, while the run's end waits on a server gone, is read as the
// command it is (never "discquit").
TEST_F(GatewayFromAShell, CtrlCDropsTheLineBeingTyped) {
    CShellTerminal shell;
    std::string portTerminal;
    const pid_t gateway = StartGateway(shell, "bash", &portTerminal);
    ASSERT_GT(gateway, 0) << shell.Shown();
    shell.Type("connect\nab12\nsecret12\n");
    size_t at = Shown(shell, "status: Connected.", 0);
    ASSERT_NE(at, std::string::npos) << shell.Shown();
    ASSERT_TRUE(Until([&] { return m_server.Count("LOGIN ") > 0; })) << shell.Shown();
    // The server gone: the words written since wait for a delivery that never arrives.
    m_server.Command("REFUSE");
    m_server.Command("DROP");
    at = Shown(shell, "status: Lost Connection!", at);
    ASSERT_NE(at, std::string::npos) << shell.Shown();
    const int fd = open(portTerminal.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << portTerminal;
    CKR2Generator generator;
    const std::string words = generator.Next(500) + " closingwordofthetest";
    ASSERT_EQ(nimbrel::platform::WriteAll(fd, words.data(), words.size()), 0);
    close(fd);
    at = Shown(shell, "closingwordofthetest", at);
    ASSERT_NE(at, std::string::npos) << shell.Shown();
    shell.Type("disc");
    at = Shown(shell, "disc", at);
    ASSERT_NE(at, std::string::npos) << shell.Shown();
    shell.Type("\x03");
    at = Shown(shell, "note: The program ends once", at);
    ASSERT_NE(at, std::string::npos) << shell.Shown();
    shell.Type("quit\n");
    const bool ended = Until([&] { return shell.Children().empty(); }, 60000);
    if (!ended) ::kill(gateway, SIGKILL);
    ASSERT_TRUE(ended) << shell.Shown();
    shell.Type("echo gateway ended\n");
    ASSERT_NE(Shown(shell, "gateway ended\n", at), std::string::npos) << shell.Shown();
    EXPECT_NE(shell.Shown().find("\nquit\n", at), std::string::npos) << shell.Shown();
    EXPECT_EQ(shell.Shown().find("unknown command"), std::string::npos) << shell.Shown();
}

// A job put in the background (Ctrl-Z, bg) is woken by a line typed while the shell runs a
// command that reads nothing (the line waits for the shell): the line is the shell's, and the
// gateway neither reads it nor is stopped by a read from the background (SIGTTIN), which would
// come at a moment the shell's input sets, a `fg` of the running job among them. The shell
// reads the line; brought to the foreground, the gateway reads its commands again.
TEST_F(GatewayFromAShell, ALineTypedForTheShellNeverStopsTheGatewayInTheBackground) {
    CShellTerminal shell;
    pid_t script = -1;
    const pid_t gateway = StartGateway(shell, "bash", nullptr, &script);
    ASSERT_GT(gateway, 0) << shell.Shown();
    size_t at = shell.Shown().size();
    shell.Type("\x1a");
    at = Shown(shell, "Stopped", at);
    ASSERT_NE(at, std::string::npos) << shell.Shown();
    shell.Type("bg\n");
    at = Shown(shell, "bg\n", at);
    ASSERT_NE(at, std::string::npos) << shell.Shown();
    at = Shown(shell, "$ ", at);
    ASSERT_NE(at, std::string::npos) << shell.Shown();
    // The line waits while sleep runs; the gateway in the background is woken by it.
    shell.Type("sleep 2\n");
    at = Shown(shell, "sleep 2\n", at);
    ASSERT_NE(at, std::string::npos) << shell.Shown();
    shell.Type("echo shell read $((6 * 7))\n");
    const size_t read = Shown(shell, "shell read 42", at);
    ASSERT_NE(read, std::string::npos) << shell.Shown();
    EXPECT_EQ(shell.Shown().find("Stopped", at), std::string::npos) << shell.Shown();
    EXPECT_NE(ProcessState(gateway), 'T') << "the gateway was stopped";
    EXPECT_NE(ProcessState(script), 'T') << "the script was stopped";
    at = Shown(shell, "$ ", read);
    ASSERT_NE(at, std::string::npos) << shell.Shown();
    shell.Type("fg\n");
    at = Shown(shell, "fg\n", at);
    ASSERT_NE(at, std::string::npos) << shell.Shown();
    shell.Type("quit\n");
    const bool ended = Until([&] { return shell.Children().empty(); }, 30000);
    if (!ended) ::kill(gateway, SIGKILL);
    ASSERT_TRUE(ended) << "the gateway did not read its commands after fg:\n" << shell.Shown();
    shell.Type("echo gateway ended $?\n");
    EXPECT_NE(Shown(shell, "gateway ended 0", at), std::string::npos) << shell.Shown();
}

}  // namespace
