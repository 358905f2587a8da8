#include "document/document_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// ASCII letters without regard to case: enough for these paths. The program compares by the
// system's table (tested under Wine).
bool AsciiFolded(std::u16string_view a, std::u16string_view b) {
  auto fold = [](char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
  };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::string Narrow(std::u16string_view text) { return {text.begin(), text.end()}; }

TEST(DocumentPath, JoinsWithExactlyOneSeparator) {
  EXPECT_EQ(JoinPath(u"C:\\TEMP", u"1.TMP"), u"C:\\TEMP\\1.TMP");
  EXPECT_EQ(JoinPath(u"C:\\TEMP\\", u"1.TMP"), u"C:\\TEMP\\1.TMP");
  EXPECT_EQ(JoinPath(u"C:\\TEMP\\\\/", u"1.TMP"), u"C:\\TEMP\\1.TMP");
  EXPECT_EQ(JoinPath(u"C:\\", u"1.TMP"), u"C:\\1.TMP");
  EXPECT_EQ(DocumentRootOf(u"D:\\JOBS\\J1\\"), u"D:\\JOBS\\J1\\DOCUMENT\\");
  EXPECT_EQ(DocumentRootOf(u"\\\\server\\share\\J1"), u"\\\\server\\share\\J1\\DOCUMENT\\");
}

TEST(DocumentPath, OnlyFullPathsBelowTheDocumentFolderNameDocuments) {
  const std::u16string root = u"D:\\Jobs\\J1\\DOCUMENT\\";
  const std::u16string documents[] = {
      u"D:\\Jobs\\J1\\DOCUMENT\\a.htm",
      u"d:\\JOBS\\j1\\document\\SUB\\b.HTM",  // the file system ignores case
      u"D:\\Jobs\\J1\\DOCUMENT\\a.htm.",      // trailing dots and spaces are part of the name
      u"D:\\Jobs\\J1\\DOCUMENT\\b.htm ",
      u"D:\\Jobs\\J1\\DOCUMENT\\NUL.htm",  // opened exactly, a device name is a file's name
      u"D:\\Jobs\\J1\\DOCUMENT\\...\\c.htm", u"D:\\Jobs\\J1\\DOCUMENT\\caf\u00E9 \u03B1\u03B2.htm",
  };
  for (const std::u16string& line : documents) {
    EXPECT_TRUE(IsDocumentPath(line, root, AsciiFolded)) << Narrow(line);
  }
  const std::u16string others[] = {
      u"",
      u"D:\\Jobs\\J1\\DOCUMENT\\",
      u"D:\\Jobs\\J1\\DOCUMENT",
      u"D:\\Jobs\\J1\\DOCUMENTS\\a.htm",
      u"D:\\Jobs\\J1\\a.htm",
      u"DOCUMENT\\a.htm",  // relative: it would be opened in the current directory
      u"a.htm",
      u"C:\\Windows\\win.ini",
      u"\\\\?\\D:\\Jobs\\J1\\DOCUMENT\\a.htm",
      u"D:\\Jobs\\J1\\DOCUMENT\\..\\..\\..\\Windows\\win.ini",
      u"D:\\Jobs\\J1\\DOCUMENT\\sub\\..\\a.htm",
      u"D:\\Jobs\\J1\\DOCUMENT\\.\\a.htm",
      u"D:\\Jobs\\J1\\DOCUMENT\\sub\\\\a.htm",
      u"D:\\Jobs\\J1\\DOCUMENT\\sub\\",
      u"D:\\Jobs\\J1\\DOCUMENT\\a.htm:stream",  // a stream of another file
      u"D:\\Jobs\\J1\\DOCUMENT\\sub/..\\a.htm",
      u"D:\\Jobs\\J1\\DOCUMENT\\*.htm",
      u"D:\\Jobs\\J1\\DOCUMENT\\a?.htm",
      u"D:\\Jobs\\J1\\DOCUMENT\\a\tb.htm",
      std::u16string(u"D:\\Jobs\\J1\\DOCUMENT\\a\0.htm", 26),
  };
  for (const std::u16string& line : others) {
    EXPECT_FALSE(IsDocumentPath(line, root, AsciiFolded)) << Narrow(line);
  }
  EXPECT_FALSE(IsDocumentPath(u"D:\\a.htm", u"", AsciiFolded));
}

TEST(DocumentPath, ADocumentsOwnNameEndsInHtmInAnyCase) {
  const std::u16string documents[] = {
      u"D:\\J\\DOCUMENT\\a.htm",          u"D:\\J\\DOCUMENT\\B.HTM",
      u"D:\\J\\DOCUMENT\\c.HtM",
      u"D:\\J\\DOCUMENT\\sub.htm\\d.htm",  // a folder's name counts for nothing
      u"D:\\J\\DOCUMENT\\.htm",           u"D:\\J\\DOCUMENT\\caf\u00E9.htm",
  };
  for (const std::u16string& path : documents) {
    EXPECT_TRUE(HasDocumentName(path)) << Narrow(path);
  }
  // What "*.HTM" matches through 8.3 aliases, names that Win32 would strip of their trailing dot
  // or blank, and a folder named like a document with a file of another kind in it.
  const std::u16string others[] = {
      u"D:\\J\\DOCUMENT\\x.html",
      u"D:\\J\\DOCUMENT\\x.htm~",
      u"D:\\J\\DOCUMENT\\x.htm_old",
      u"D:\\J\\DOCUMENT\\notes.htmlong",
      u"D:\\J\\DOCUMENT\\doble.htm.",
      u"D:\\J\\DOCUMENT\\espai.htm ",
      u"D:\\J\\DOCUMENT\\x.htm\\a.txt",
      u"D:\\J\\DOCUMENT\\x.htm\\",
      u"D:\\J\\DOCUMENT\\xhtm",
      u"D:\\J\\DOCUMENT\\x.ht",
      u"D:\\J\\DOCUMENT\\x.h\u0100m",
      // A journal that a run keeps in DOCUMENT when the job's root takes no file, by its name and
      // by the 8.3 alias a volume may give it.
      u"D:\\J\\DOCUMENT\\cp850toutf8-12345678.jnl",
      u"D:\\J\\DOCUMENT\\CP850T~1.JNL",
      u"htm",
      u"",
  };
  for (const std::u16string& path : others) {
    EXPECT_FALSE(HasDocumentName(path)) << Narrow(path);
  }
}

TEST(DocumentPath, AFullPathBeginsWithADriveOrTwoSeparators) {
  for (std::u16string_view path :
       {u"D:\\J\\DOCUMENT", u"d:/J", u"\\\\srv\\share\\J", u"\\\\?\\D:\\J", u"D:\\"}) {
    EXPECT_TRUE(IsFullPath(path)) << Narrow(std::u16string(path));
  }
  for (std::u16string_view path :
       {u"D:J\\DOCUMENT", u"DOCUMENT\\a.htm", u"\\J\\DOCUMENT", u"1:\\J", u"\\\\", u"D:", u""}) {
    EXPECT_FALSE(IsFullPath(path)) << Narrow(std::u16string(path));
  }
}

TEST(DocumentPath, LiesWithinComparesWholeNamesInEitherForm) {
  struct Case {
    std::u16string path, folder;
    bool within;
  };
  const Case cases[] = {
      {u"\\\\?\\D:\\Jobs\\J1\\DOCUMENT\\sub", u"\\\\?\\D:\\Jobs\\J1\\DOCUMENT", true},
      {u"D:\\Jobs\\J1\\DOCUMENT", u"\\\\?\\d:\\jobs\\j1\\document\\", true},
      {u"\\\\?\\UNC\\srv\\share\\J1\\DOCUMENT\\a.htm", u"\\\\srv\\share\\J1\\DOCUMENT", true},
      {u"\\\\?\\D:\\Jobs\\J1\\DOCUMENTS", u"\\\\?\\D:\\Jobs\\J1\\DOCUMENT", false},
      {u"\\\\?\\D:\\Jobs\\J1", u"\\\\?\\D:\\Jobs\\J1\\DOCUMENT", false},
      {u"\\\\?\\E:\\Jobs\\J1\\DOCUMENT\\a.htm", u"\\\\?\\D:\\Jobs\\J1\\DOCUMENT", false},
      {u"\\\\?\\D:\\Other\\a.htm", u"\\\\?\\D:\\Jobs\\J1\\DOCUMENT", false},
      {u"\\\\?\\D:\\a.htm", u"", false},
      {u"\\\\?\\D:\\a.htm", u"\\\\?\\D:\\", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LiesWithin(c.path, c.folder, AsciiFolded), c.within)
        << Narrow(c.path) << " in " << Narrow(c.folder);
  }
  EXPECT_EQ(FolderOf(u"D:\\Jobs\\DOCUMENT\\a.htm"), u"D:\\Jobs\\DOCUMENT");
}

}  // namespace
