// Nimbrel's entry point.
//
// The gateway (serial input, transcript document, cloud session) is not built yet; until
// it is, the program checks the libraries that are, and says what it found.
#include <cstdio>
#include <cstring>

#include "VLLib/Source/Buffer32/TempBuffer.h"
#include "VLLib/Source/Crc32/Crc32.h"
#include "VLLib/Source/Exceptions/VLException.h"
#include "platform/text_codec.h"

namespace {

int g_failures = 0;

void Check(const char* what, bool ok) {
    std::printf("%-48s %s\n", what, ok ? "ok" : "FAILED");
    if (!ok) ++g_failures;
}

}  // namespace

int main() {
    std::printf(
        "Nimbrel: the gateway application (main window, dialogs, settings) is not built yet.\n"
        "This program only checks the libraries that are built.\n\n"
        "Self-check of the support library\n");
    Check("CRC-32 of \"abc\" is 0xCADBBE3D", CCrc32::Compute("abc", 3) == 0xCADBBE3Du);

    TempBuffer buffer;
    buffer.AppendString("hello");
    buffer.Insert(5, ", world", 7);
    Check("byte buffer edits", std::strcmp(reinterpret_cast<const char*>(buffer.GetData()), "hello, world") == 0);

    bool raised = false;
    try {
        buffer.Delete(100, 1);
    } catch (const CVLStringException& e) {
        raised = std::strstr(e.what(), "TempBuffer: Invalid Buffer Access") != nullptr;
    }
    Check("bad buffer position raises its report", raised);

    const std::u16string text = nimbrel::platform::Utf8ToUtf16("caf\xC3\xA9 \xE2\x82\xAC");
    Check("UTF-8 round trip", nimbrel::platform::Utf16ToUtf8(text) == "caf\xC3\xA9 \xE2\x82\xAC");

    std::printf("%s\n", g_failures == 0 ? "All checks passed." : "Some checks FAILED.");
    return g_failures == 0 ? 0 : 1;
}
