// Owner file names and the full paths they are compared by.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "VLLib/Source/OwnerFile/OwnerFileName.h"
#include "platform/text_codec.h"

namespace {

using nimbrel::platform::Utf16ToUtf8;
using nimbrel::platform::Utf8ToUtf16;

std::string Owner(const std::u16string& path) {
    std::u16string out;
    if (!MakeOwnerFileName(path, &out)) return "<false>";
    return Utf16ToUtf8(out);
}

std::string Cwd() {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

TEST(OwnerFileName, Table) {
    const std::pair<std::u16string, std::string> cases[] = {
        {u"/docs/Report.odt", "/docs/~$Report.odt"},
        {u"/docs/Deposition.odt", "/docs/~$position.odt"},
        {u"/docs/Abcdefgh.odt", "/docs/~$cdefgh.odt"},  // 8 characters keep their last 6
        {u"/docs/Abcdefg.odt", "/docs/~$Abcdefg.odt"},  // 7 stay whole
        {u"/docs/README", "/docs/~$README"},
        {u"/docs/archive.tar.gz", "/docs/~$chive.tar.gz"},
        {u"/docs/my file.v2 final", "/docs/~$ file.v2 final"},  // a blank after the dot: no extension
        {u"/docs/.profile", "/docs/~$.profile"},
        {u"/a/./b/../c.odt", "/a/~$c.odt"},
        {u"//a//b.odt", "/a/~$b.odt"},
        {u"/../x.odt", "/~$x.odt"},
        {u"/docs/Stenografía.odt", "/docs/~$enografía.odt"},
        {u"", "<false>"},
        {u"/docs/", "<false>"},
        {u"/docs/..", "<false>"},
        {u"/docs/.", "<false>"},
        {std::u16string(u"/docs/a\0b.odt", 13), "<false>"},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(Owner(path), want) << Utf16ToUtf8(path);
}

TEST(OwnerFileName, RelativePathsCountFromTheCurrentFolder) {
    const std::string cwd = Cwd();
    ASSERT_FALSE(cwd.empty());
    const std::string base = cwd == "/" ? "" : cwd;
    EXPECT_EQ(Owner(u"sub/Report.odt"), base + "/sub/~$Report.odt");
    EXPECT_EQ(Owner(u"Report.odt"), base + "/~$Report.odt");
    std::u16string full;
    ASSERT_TRUE(MakeFullOwnerPath(u"./x/../y", &full));
    EXPECT_EQ(Utf16ToUtf8(full), base + "/y");
}

TEST(OwnerFileName, SurrogatePairsAreNotSplit) {
    // U+1D11E (two units) starts a 9-unit title: dropping two units would leave half a pair.
    const std::u16string path = u"/d/x\U0001D11Eabcdef.txt";
    std::u16string out;
    ASSERT_TRUE(MakeOwnerFileName(path, &out));
    EXPECT_EQ(out, u"/d/~$abcdef.txt");
    // The name survives the way to the system call and back.
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(out)), out);
}

}  // namespace
