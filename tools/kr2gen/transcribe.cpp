// nimbrel-kr2-transcribe: reads a KR2 realtime stream from standard input, runs it through
// the gateway's parser into a transcript document, and writes the transcript's XML to a
// file when the stream ends (its end code, or the end of input). A demonstration of the
// transcript without the gateway's serial input and cloud link.
//
//   nimbrel-kr2gen --seconds 60 | nimbrel-kr2-transcribe transcript.xml
//   nimbrel-kr2-transcribe --help
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/Transcript/CorvaneDoc.h"
#include "app/Transcript/KR2ByteSource.h"
#include "app/Transcript/KRProtocol.h"
#include "platform/file_io.h"

namespace {
constexpr const char kUsage[] =
    "usage: nimbrel-kr2-transcribe OUTPUT.xml < stream\n"
    "Runs the KR2 realtime stream on standard input through the gateway's parser and writes\n"
    "the transcript's XML to OUTPUT.xml when the stream ends (its end code or the end of input).\n"
    "  --help  print this and end\n"
    "  --      the next argument is the file name, even when it begins with \"-\"\n";
}  // namespace

int main(int argc, char** argv) {
    // Options come before the file name; nothing is read or written before they are checked.
    const char* output = nullptr;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (a == "--help" || a == "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "nimbrel-kr2-transcribe: unknown option \"%s\"\n", a.c_str());
            std::fputs(kUsage, stderr);
            return 2;
        } else if (output == nullptr && !a.empty()) {
            output = argv[i];
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (output == nullptr) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    CCorvaneDoc doc;
    if (!doc.OnNewDocument()) {
        std::fprintf(stderr, "nimbrel-kr2-transcribe: cannot make the working file\n");
        return 1;
    }
    CKR2MemorySource source;
    CKRProtocolKR2 parser(&source);
    parser.AttachDocument(&doc);
    parser.Parse();  // the first pass only activates the parser
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(0, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::fprintf(stderr, "nimbrel-kr2-transcribe: read failed: %s\n", std::strerror(errno));
            return 1;
        }
        if (n == 0) break;
        source.Push(std::string_view(chunk, static_cast<size_t>(n)));
        parser.Parse();
        if (!parser.GetDocument()) break;  // the end code
    }
    const std::string xml = doc.GetXMLFile()->ReadAll();
    if (const int e = nimbrel::platform::WriteFileAtomically(output, xml, 0644)) {
        std::fprintf(stderr, "nimbrel-kr2-transcribe: cannot write %s: %s\n", output, std::strerror(e));
        return 1;
    }
    std::fprintf(stderr, "%s: %zu bytes\n", output, xml.size());
    return 0;
}
