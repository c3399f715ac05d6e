// CFilePath against the process's environment: relative texts and the current folder,
// special folders, temporary file names, the text-level conveniences and MakeFullPath.
#include <gtest/gtest.h>

#include <cerrno>

#include "VLLib/Source/FilePath/FilePath.h"
#include "platform/file_io.h"
#include "platform/paths_env.h"
#include "test_support.h"

namespace {

using namespace path_test;
using nimbrel::platform::Utf16ToUtf8;

class FilePathEnv : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tmp.Ok());
        m_cwd.emplace(m_tmp.Path());
        ASSERT_TRUE(m_cwd->Ok());
        m_here = CurrentFolderSlash();  // links resolved, as getcwd gives it
    }
    void TearDown() override { m_cwd.reset(); }

    TempFolder m_tmp;
    std::optional<ScopedCwd> m_cwd;
    std::string m_here;
};

TEST_F(FilePathEnv, RelativeTextsAreJoinedToTheCurrentFolder) {
    struct Row {
        std::u16string text;
        std::string expected;  // after the current folder
    };
    const Row rows[] = {
        {u"a/../b.txt", "b.txt"},
        {u"./x/y/", "x/y/"},
        {u"  spaced ", "  spaced "},  // blanks are part of Linux names
        {u"C:\\doc.txt", "C:\\doc.txt"},  // backslash and colon are ordinary characters
        {u"", ""},  // the current folder itself, as a folder
    };
    for (const Row& r : rows) {
        CFilePath p;
        EXPECT_EQ(p.SetPath(r.text), 0);
        EXPECT_EQ(Utf16ToUtf8(p.GetPath()), m_here + r.expected) << Utf16ToUtf8(r.text);
    }
    CFilePath q;
    q = u"doc.xml";
    EXPECT_EQ(Utf16ToUtf8(q.GetPath()), m_here + "doc.xml");
    EXPECT_EQ(q.GetNativePath(), m_here + "doc.xml");
}

TEST_F(FilePathEnv, TextConveniencesAndFullPath) {
    std::u16string out = u"stale";
    EXPECT_FALSE(GetPathDirectory(u"", out));
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(GetPathDirectory(u"x/y.txt", out));
    EXPECT_EQ(Utf16ToUtf8(out), m_here + "x/");
    ASSERT_TRUE(GetPathFileTitle(u"sub/doc.tar.xml", out));
    EXPECT_EQ(out, u"doc.tar");
    EXPECT_FALSE(GetPathFileTitle(u"sub/", out));
    ASSERT_TRUE(GetPathExtension(u"x/file.tar.gz", out));
    EXPECT_EQ(out, u".gz");
    ASSERT_TRUE(GetPathExtension(u"/a.b/file", out));
    EXPECT_EQ(out, u"");
    EXPECT_FALSE(GetPathExtension(u"", out));

    ASSERT_TRUE(MakeFullPath(out, u"x/./y/../z"));
    EXPECT_EQ(Utf16ToUtf8(out), m_here + "x/z");
    ASSERT_TRUE(MakeFullPath(out, u"/p/../Q/Case.TXT"));
    EXPECT_EQ(out, u"/Q/Case.TXT");  // case is kept
}

TEST_F(FilePathEnv, RemovedCurrentFolderIsAnErrorNotAGuess) {
    const std::string gone = m_tmp / "gone";
    ASSERT_EQ(::mkdir(gone.c_str(), 0700), 0);
    ScopedCwd inside(gone);
    ASSERT_TRUE(inside.Ok());
    ASSERT_EQ(::rmdir(gone.c_str()), 0);
    CFilePath p(u"/kept");
    EXPECT_EQ(p.SetPath(u"rel"), ENOENT);
    EXPECT_TRUE(p.IsEmpty());
    std::u16string out;
    EXPECT_FALSE(MakeFullPath(out, u"rel"));
    EXPECT_EQ(out, u"rel");
    EXPECT_EQ(p.SetSpecialFolder(kSpecialFolderCurrent), ENOENT);
}

TEST_F(FilePathEnv, SpecialFolders) {
    CFilePath p(u"/before");
    EXPECT_EQ(p.SetSpecialFolder(kSpecialFolderCurrent), 0);
    EXPECT_EQ(p.GetNativePath(), m_here);

    {
        ScopedEnv tmpdir("TMPDIR", m_tmp.Path());
        EXPECT_EQ(p.SetSpecialFolder(kSpecialFolderTemp), 0);
        EXPECT_EQ(p.GetNativePath(), m_tmp.Path() + "/");
    }
    {
        ScopedEnv tmpdir("TMPDIR", std::nullopt);
        EXPECT_EQ(p.SetSpecialFolder(kSpecialFolderTemp), 0);
        EXPECT_EQ(p.GetNativePath(), "/tmp/");
    }

    std::string exe;
    ASSERT_EQ(nimbrel::platform::ModuleFile(&exe), 0);
    EXPECT_EQ(p.SetSpecialFolder(kSpecialFolderModuleFile), 0);
    EXPECT_EQ(p.GetNativePath(), exe);
    std::u16string name;
    ASSERT_TRUE(p.GetFileName(name));  // a file: no trailing separator
    EXPECT_EQ(name, u"test_VLLib_Source_FilePath");
    EXPECT_EQ(p.SetSpecialFolder(kSpecialFolderModuleFolder), 0);
    EXPECT_EQ(p.GetNativePath(), exe.substr(0, exe.size() - name.size()));

    // Kinds without a meaning on Linux are errors and leave the path alone.
    const CFilePath keep(u"/kept/path");
    for (int kind : {kSpecialFolderWindows, kSpecialFolderSystem, kSpecialFolderDesktop, kSpecialFolderFavorites}) {
        CFilePath q = keep;
        EXPECT_EQ(q.SetSpecialFolder(kind), ENOTSUP) << kind;
        EXPECT_EQ(q.GetPath(), keep.GetPath());
    }
    CFilePath q = keep;
    EXPECT_EQ(q.SetSpecialFolder(42), 42);
    EXPECT_EQ(q.GetPath(), keep.GetPath());
    EXPECT_EQ(q.SetShellFolder(u"Desktop"), ENOTSUP);
    EXPECT_EQ(q.SetSpecialFolder(kSpecialFolderClear), 0);
    EXPECT_TRUE(q.IsEmpty());
}

TEST_F(FilePathEnv, ApplicationDataIsTheConfigFolderCreatedPrivate) {
    CFilePath p;
    {
        // $XDG_CONFIG_HOME wins when absolute; missing folders are made with mode 0700.
        const std::string cfg = m_tmp / "xdg/config";
        ScopedEnv xdg("XDG_CONFIG_HOME", cfg);
        ASSERT_EQ(p.SetSpecialFolder(kSpecialFolderApplicationData), 0);
        EXPECT_EQ(p.GetNativePath(), cfg + "/");
        EXPECT_EQ(ModeOf(cfg), 0700u);
    }
    {
        // A relative $XDG_CONFIG_HOME is ignored: ~/.config.
        const std::string home = m_tmp / "home";
        ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
        ScopedEnv xdg("XDG_CONFIG_HOME", "relative/cfg");
        ScopedEnv h("HOME", home);
        ASSERT_EQ(p.SetSpecialFolder(kSpecialFolderApplicationData), 0);
        EXPECT_EQ(p.GetNativePath(), home + "/.config/");
        EXPECT_EQ(ModeOf(home + "/.config"), 0700u);
        EXPECT_FALSE(Exists(m_tmp / "relative"));
    }
    {
        // A folder that cannot be made is an error and leaves the path as it was.
        WriteFile(m_tmp / "plainfile", "x");
        ScopedEnv xdg("XDG_CONFIG_HOME", m_tmp / "plainfile/cfg");
        const std::u16string before = p.GetPath();
        EXPECT_NE(p.SetSpecialFolder(kSpecialFolderApplicationData), 0);
        EXPECT_EQ(p.GetPath(), before);
    }
}

TEST_F(FilePathEnv, TempFileNames) {
    CFilePath p;
    nimbrel::platform::File file;
    ASSERT_NE(p.SetTempFileName(U(m_tmp.Path()), u"INS", 0, &file), 0u);
    const std::string made = p.GetNativePath();
    EXPECT_EQ(made.rfind(m_tmp.Path() + "/INS", 0), 0u) << made;
    EXPECT_EQ(made.substr(made.size() - 4), ".tmp");
    EXPECT_TRUE(Exists(made));
    EXPECT_EQ(ModeOf(made), 0600u);
    ASSERT_TRUE(file.IsOpen());  // handed back: no need to open it again by name
    EXPECT_EQ(file.WriteAt("abc", 3, 0), 0);
    EXPECT_EQ(ReadFile(made), "abc");

    // Two calls never give the same name.
    CFilePath other;
    ASSERT_NE(other.SetTempFileName(U(m_tmp.Path()), u"INS", 0), 0u);
    EXPECT_NE(other.GetPath(), p.GetPath());

    // A given number names the file without creating it.
    EXPECT_EQ(p.SetTempFileName(U(m_tmp.Path()), u"SNP", 0x1234A), 0x1234Au);
    EXPECT_EQ(p.GetNativePath(), m_tmp / "SNP234A.tmp");
    EXPECT_FALSE(Exists(m_tmp / "SNP234A.tmp"));

    // A failure leaves the path unchanged.
    const std::u16string before = p.GetPath();
    EXPECT_EQ(p.SetTempFileName(U(m_tmp / "missing"), u"INS", 0), 0u);
    EXPECT_EQ(p.GetPath(), before);

    // MakeTempFileInFolder needs a path that names a folder.
    CFilePath folder(U(m_tmp.Path() + "/"));
    ASSERT_NE(folder.MakeTempFileInFolder(u"SNP", 0), 0u);
    EXPECT_EQ(folder.GetNativePath().rfind(m_tmp.Path() + "/SNP", 0), 0u);
    EXPECT_TRUE(Exists(folder.GetNativePath()));
    CFilePath notFolder(U(m_tmp / "file.txt"));
    EXPECT_EQ(notFolder.MakeTempFileInFolder(u"SNP", 0), 0u);
    CFilePath root(u"/");
    EXPECT_EQ(root.MakeTempFileInFolder(u"SNP", 0), 0u);
}

TEST_F(FilePathEnv, FileExists) {
    WriteFile(m_tmp / "here.txt", "x");
    EXPECT_TRUE(CFilePath::FileExists(U(m_tmp / "here.txt")));
    EXPECT_TRUE(CFilePath::FileExists(U(m_tmp.Path())));
    EXPECT_TRUE(CFilePath::FileExists(u"here.txt"));  // relative to the current folder
    EXPECT_FALSE(CFilePath::FileExists(U(m_tmp / "Here.txt")));  // case-sensitive
    EXPECT_FALSE(CFilePath::FileExists(U(m_tmp / "*.txt")));  // no wildcards
    EXPECT_FALSE(CFilePath::FileExists(u""));
}

}  // namespace
