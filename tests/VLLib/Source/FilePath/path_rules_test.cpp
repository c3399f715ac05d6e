// The path-text rules (POSIX form) as one table: extension, file name, folder, root,
// relative, blanks, canonical form, combining, and CFilePath's questions on absolute paths.
#include <gtest/gtest.h>

#include <string>

#include "VLLib/Source/FilePath/FilePath.h"
#include "VLLib/Source/FilePath/PathText.h"
#include "platform/text_codec.h"

namespace {

using nimbrel::platform::Utf16ToUtf8;

// Picks the function a row exercises. For Relative, Root and Unc only the boolean result is
// compared; for the others the output text is compared too, and result stays true where the
// function returns nothing.
enum class Op {
    Extension,  // FindPathExtension: the text from the position
    FileName,  // FindPathFileName: the text from the position
    RemoveFileSpec,  // RemovePathFileSpec: text and result
    AddSeparator,  // AddPathBackslash
    Relative,  // IsRelativePath
    Root,  // IsRootPath
    Unc,  // IsUNCPath
    Trim,  // TrimPathBlanks
    Canonical,  // CanonicalizePath
    Combine,  // CombinePath(base, text): text and result
    PathRoot,  // GetPathRoot
    SetPath,  // CFilePath::SetPath of an absolute text
    Directory,  // CFilePath::GetDirectory
    Name,  // CFilePath::GetFileName
    Title,  // CFilePath::GetFileTitle
};

// One table row. result defaults to true, which the rows for functions without a boolean answer
// rely on; base is read only by Combine.
struct Rule {
    Op op;
    std::u16string text;
    std::u16string expected;
    bool result = true;
    std::u16string base = u"";  // Combine only
};

// GoogleTest uses PrintTo to show a failing parameter: it prints the Op's number, the text and,
// when set, the base.
void PrintTo(const Rule& r, std::ostream* os) {
    *os << static_cast<int>(r.op) << " \"" << Utf16ToUtf8(r.text) << "\"";
    if (!r.base.empty()) *os << " on \"" << Utf16ToUtf8(r.base) << "\"";
}

class PathRules : public ::testing::TestWithParam<Rule> {};

TEST_P(PathRules, Holds) {
    const Rule& r = GetParam();
    // out starts as a copy of the text, so the in-place functions (RemoveFileSpec, AddSeparator,
    // Trim) work on it while r.text stays as given.
    std::u16string out = r.text;
    bool result = true;
    switch (r.op) {
        // The Find functions return a position, and taking the tail from it gives the expected
        // text. A position equal to the length gives the empty string, as for a name without an
        // extension.
        case Op::Extension: out = r.text.substr(FindPathExtension(r.text)); break;
        case Op::FileName: out = r.text.substr(FindPathFileName(r.text)); break;
        case Op::RemoveFileSpec: result = RemovePathFileSpec(out); break;
        // AddPathBackslash's return is compared with the expected length: "/a" becomes "/a/", so
        // 3.
        case Op::AddSeparator: EXPECT_EQ(AddPathBackslash(out), r.expected.size()); break;
        case Op::Relative: result = IsRelativePath(r.text); break;
        case Op::Root: result = IsRootPath(r.text); break;
        case Op::Unc: result = IsUNCPath(r.text); break;
        case Op::Trim: TrimPathBlanks(out); break;
        case Op::Canonical: result = CanonicalizePath(out, r.text); break;
        case Op::Combine:
            // Combine works in place on the base, which is why out is set to it before the call.
            out = r.base;
            result = CombinePath(out, r.text);
            break;
        // GetPathRoot is used only for its output; result stays true.
        case Op::PathRoot: GetPathRoot(r.text, out); break;
        case Op::SetPath: {
            CFilePath p;
            // SetPath returns 0 on success and an error number otherwise.
            result = p.SetPath(r.text) == 0;
            out = p.GetPath();
            break;
        }
        case Op::Directory:
        case Op::Name:
        case Op::Title: {
            const CFilePath p(r.text);
            // Cleared first, so a getter that answers false and writes nothing still matches the
            // empty expected text.
            out.clear();
            result = r.op == Op::Directory ? p.GetDirectory(out)
                     : r.op == Op::Name    ? p.GetFileName(out)
                                           : p.GetFileTitle(out);
            break;
        }
    }
    EXPECT_EQ(result, r.result);
    if (r.op != Op::Relative && r.op != Op::Root && r.op != Op::Unc) {
        EXPECT_EQ(Utf16ToUtf8(out), Utf16ToUtf8(r.expected));
    }
}

// Some rows to note: a relative ".." with nothing left to cancel is kept, and an empty or fully
// cancelled relative path becomes ".", while at the root ".." is dropped. Combining "../../../c"
// onto "/a/b" stops at the root and gives "/c". A leading "//" is folded to one separator, so
// there is no UNC form.
const Rule kRules[] = {
    // Extension: the last dot after the last blank and the last separator.
    {Op::Extension, u"/a/my dir.x/file", u""},
    {Op::Extension, u"file.tar.gz", u".gz"},
    {Op::Extension, u"/a/b.c.txt", u".txt"},
    {Op::Extension, u"/a/b c.d e", u""},
    {Op::Extension, u"/a/b.d e.f", u".f"},
    {Op::Extension, u"/a.b/", u""},
    {Op::Extension, u"/home/u/.bashrc", u".bashrc"},
    {Op::Extension, u"/x/a:b.txt", u".txt"},
    {Op::Extension, u"", u""},
    // File name: after the last separator that something other than a separator follows.
    {Op::FileName, u"/a/b", u"b"},
    {Op::FileName, u"/a/b/", u"b/"},
    {Op::FileName, u"/a//b", u"b"},
    {Op::FileName, u"/", u"/"},
    {Op::FileName, u"a", u"a"},
    {Op::FileName, u"C:x", u"C:x"},  // no drive letters: ':' is ordinary
    // Cutting the last element; the root's separator stays.
    {Op::RemoveFileSpec, u"/a/b", u"/a"},
    {Op::RemoveFileSpec, u"/a/b.txt", u"/a"},
    {Op::RemoveFileSpec, u"/a", u"/"},
    {Op::RemoveFileSpec, u"/", u"/", false},
    {Op::RemoveFileSpec, u"", u"", false},
    {Op::RemoveFileSpec, u"a/b/", u"a/b"},
    {Op::RemoveFileSpec, u"a", u""},
    {Op::RemoveFileSpec, u"//a", u"/"},
    // Adding a separator.
    {Op::AddSeparator, u"", u""},
    {Op::AddSeparator, u"/a", u"/a/"},
    {Op::AddSeparator, u"/a/", u"/a/"},
    {Op::AddSeparator, u"a", u"a/"},
    // Relative and root.
    {Op::Relative, u"", u"", true},
    {Op::Relative, u"a/b", u"", true},
    {Op::Relative, u"./a", u"", true},
    {Op::Relative, u"C:/x", u"", true},
    {Op::Relative, u"~/x", u"", true},
    {Op::Relative, u"/a", u"", false},
    {Op::Relative, u"//a", u"", false},
    {Op::Root, u"/", u"", true},
    {Op::Root, u"//", u"", true},
    {Op::Root, u"", u"", false},
    {Op::Root, u"/a", u"", false},
    {Op::Root, u"C:/", u"", false},
    {Op::Unc, u"//server/share", u"", false},
    {Op::Unc, u"/a", u"", false},
    // Blanks.
    {Op::Trim, u"  /a/b  ", u"/a/b"},
    {Op::Trim, u"   ", u""},
    {Op::Trim, u"/a b/c", u"/a b/c"},
    // Canonical form.
    {Op::Canonical, u"/a/./b/../c", u"/a/c"},
    {Op::Canonical, u"/..", u"/"},
    {Op::Canonical, u"/../a", u"/a"},
    {Op::Canonical, u"/a/b/..", u"/a"},
    {Op::Canonical, u"/a/b/../", u"/a/"},
    {Op::Canonical, u"/a/b/.", u"/a/b"},
    {Op::Canonical, u"//server/share/x/../y", u"/server/share/y"},
    {Op::Canonical, u"/a//b///c/", u"/a/b/c/"},
    {Op::Canonical, u"/", u"/"},
    {Op::Canonical, u"a/..", u"."},
    {Op::Canonical, u"", u"."},
    {Op::Canonical, u"./a", u"a"},
    {Op::Canonical, u"a/../../b", u"../b"},
    {Op::Canonical, u"../../x/..", u"../.."},
    {Op::Canonical, u"/a/..b/.c/...", u"/a/..b/.c/..."},
    // Combining with a folder.
    {Op::Combine, u"a/../b.txt", u"/work/b.txt", true, u"/work"},
    {Op::Combine, u"b", u"/work/b", true, u"/work/"},
    {Op::Combine, u"/abs", u"/work", false, u"/work"},
    {Op::Combine, u"", u"/work/./x", true, u"/work/./x"},  // nothing to add: unchanged
    {Op::Combine, u"..", u"/", true, u"/"},
    {Op::Combine, u"../../../c", u"/c", true, u"/a/b"},
    // Roots.
    {Op::PathRoot, u"/a/b", u"/"},
    {Op::PathRoot, u"//server/share", u"/"},
    {Op::PathRoot, u"a/b", u""},
    // CFilePath on absolute texts.
    {Op::SetPath, u"//server/share/x/../y", u"/server/share/y"},
    {Op::SetPath, u"/a/b c ", u"/a/b c "},  // blanks belong to the name
    {Op::Directory, u"/a/b.txt", u"/a/"},
    {Op::Directory, u"/a/", u"/a/"},
    {Op::Directory, u"/a", u"/"},
    {Op::Directory, u"/", u"/"},
    {Op::Name, u"/a/b.txt", u"b.txt"},
    {Op::Name, u"/b", u"b"},
    {Op::Name, u"/a/", u"", false},
    {Op::Name, u"/", u"", false},
    {Op::Title, u"/a/b.c.txt", u"b.c"},
    {Op::Title, u"/a/b", u"b"},
    {Op::Title, u"/a/.bashrc", u""},
    {Op::Title, u"/a/", u"", false},
};

// ValuesIn turns each kRules row into its own instance of PathRules.Holds, under the prefix Table.
INSTANTIATE_TEST_SUITE_P(Table, PathRules, ::testing::ValuesIn(kRules));

// An empty CFilePath answers false to every getter and leaves the output exactly as it was.
TEST(PathRules, EmptyPathAnswersNothing) {
    const CFilePath empty;
    std::u16string out = u"untouched";
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_FALSE(empty.CopyPath(out));
    EXPECT_FALSE(empty.GetDirectory(out));
    EXPECT_FALSE(empty.GetFileName(out));
    EXPECT_FALSE(empty.GetFileTitle(out));
    EXPECT_EQ(out, u"untouched");
}

TEST(PathRules, LongPathsHaveNoLengthLimit) {
    // About 1,600 characters: nothing is cut or refused.
    std::u16string deep = u"/";
    // 200 levels of "folder" plus a letter cycling from a to z and a separator, 8 characters each,
    // after the leading "/": 1 + 200 × 8 = 1,601 characters.
    for (int i = 0; i < 200; ++i) deep += u"folder" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u"/";
    const std::u16string file = deep + u"name.ext";
    const CFilePath p(file);
    EXPECT_EQ(p.GetPath(), file);
    std::u16string out;
    ASSERT_TRUE(p.GetDirectory(out));
    EXPECT_EQ(out, deep);
    std::u16string combined = deep;
    // Combining onto a path that ends in a separator cancels "x/.." and appends more.txt directly.
    ASSERT_TRUE(CombinePath(combined, u"x/../more.txt"));
    EXPECT_EQ(combined, deep + u"more.txt");
}

}  // namespace
