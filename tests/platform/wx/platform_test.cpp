/*
 * Exercises the platform layer without a user: language texts, path and text conversion, dialogs,
 * field parsing, help placement and message boxes. Most tests compare a call's result with a
 * literal. Where a window would open, the test installs a responder that records the request and
 * supplies the answer, then removes it by setting nullptr. The language tests depend on order
 * within themselves, since a loaded library changes what the text lookups return until it is
 * freed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "appbase.h"
#include "ddx.h"
#include "filedialog.h"
#include "helpctl.h"
#include "langlib.h"
#include "msgbox.h"
#include "pathsplit.h"
#include "restable.h"
#include "textconv.h"
#include "wxtext.h"

namespace {

TEST(LangLib, EnvironmentOrder) {
  // An empty LC_ALL counts as unset, so LC_MESSAGES decides, ahead of LANG.
  setenv("LC_ALL", "", 1);
  setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(LangAbbrevFromEnvironment(), "FRA");
  setenv("LC_ALL", "en_US.UTF-8", 1);
  EXPECT_EQ(LangAbbrevFromEnvironment(), "ENU");
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  EXPECT_EQ(LangAbbrevFromEnvironment(), "DEU");
}

TEST(LangLib, LibraryReplacesTextsAndFreeingRestoresThem) {
  EXPECT_EQ(ResLoadString(102), u"Postwright   ");
  // Loading an absent library returns null and leaves the built-in texts in force, as the next
  // lookup shows.
  EXPECT_EQ(LangLibraryLoad("XYZ", TX_TEST_LANGLIB_DIR), nullptr) << "a missing library is no error";
  EXPECT_EQ(ResLoadString(126), u"Schreibfehler!!");

  void* library = LangLibraryLoad("TST", TX_TEST_LANGLIB_DIR);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(ResLoadString(102), u"Postwright (test)   ");
  EXPECT_EQ(ResLoadString(126), u"Write error!!");
  EXPECT_EQ(ResLoadString(661), u"Datei bearbeiten") << "what the library lacks stays built in";
  EXPECT_EQ(ResLoadDialogText(132, 0, u"Post-Prozessor Dateibrowser"), u"Post processor file browser");
  // The library has an entry for dialog 132 with control 0 but none for 1107, so the text passed
  // in comes back.
  EXPECT_EQ(ResLoadDialogText(132, 1107, u"Suchen ..."), u"Suchen ...");
  LangLibraryFree(library);
  EXPECT_EQ(ResLoadString(102), u"Postwright   ");
}

TEST(ResTable, BuiltinGermanTexts) {
  EXPECT_EQ(ResLoadString(125), u"Daten wurden geändert.\nMöchten Sie beenden?");
  EXPECT_EQ(ResLoadString(115), u"não encontrado.");
  EXPECT_EQ(ResLoadString(128), u"1000");
  EXPECT_EQ(ResLoadString(99999), u"");
}

TEST(PathSplit, Parts) {
  struct Case {
    std::u16string path, folder, name, extension;
  };
  // The folder keeps its last separator and the extension its dot, so the three parts joined give
  // the path again. Only a dot after the last separator starts an extension, and the last such dot
  // wins: x.tar.spm splits into x.tar and .spm.
  const std::vector<Case> cases = {
      {u"/a/b/post.spm", u"/a/b/", u"post", u".spm"},
      {u"C:\\posts\\mill.SPM", u"C:\\posts\\", u"mill", u".SPM"},
      {u"post", u"", u"post", u""},
      {u"/a.b/post", u"/a.b/", u"post", u""},
      {u"/a/b/", u"/a/b/", u"", u""},
      {u"/a/x.tar.spm", u"/a/", u"x.tar", u".spm"},
  };
  for (const Case& c : cases) {
    const PathParts_t parts = PathSplit(c.path);
    EXPECT_EQ(parts.folder, c.folder);
    EXPECT_EQ(parts.name, c.name);
    EXPECT_EQ(parts.extension, c.extension);
  }
  EXPECT_EQ(PathFileName(u"/x/y/z.spm"), u"z.spm");
  EXPECT_EQ(PathFileName(u"z.spm"), u"z.spm");
}

TEST(WxText, RoundTripAndLineEnds) {
  const std::u16string text = u"Größe ü € \U0001F600 x";
  EXPECT_EQ(WxToU16(WxText(text)), text);
  EXPECT_EQ(TextConvUtf8ToWide(TextConvWideToUtf8(text)), text);
  EXPECT_EQ(WxCrLfToLf(u"a\r\nb\r\n"), u"a\nb\n");
  // A line end that is CR LF already must not gain a second CR, as between b and c.
  EXPECT_EQ(WxLfToCrLf(u"a\nb\r\nc\n"), u"a\r\nb\r\nc\r\n");
  EXPECT_EQ(WxLfToCrLf(WxCrLfToLf(u"G00\r\n\r\nG01\r\n")), u"G00\r\n\r\nG01\r\n");
}

TEST(FileDialog, WildcardAndExtension) {
  EXPECT_EQ(FileDialogWildcard(u"Post-Prozessor Datei (*.spm)|*.spm||"), "Post-Prozessor Datei (*.spm)|*.spm;*.SPM");
  // The upper-case forms follow the whole list of patterns, and "*" has no other case, so it is
  // not doubled.
  EXPECT_EQ(FileDialogWildcard(u"A|*.a;*.b|B|*|"), "A|*.a;*.b;*.A;*.B|B|*");
  EXPECT_EQ(FileDialogWildcard(u""), "*");
  EXPECT_EQ(FileDialogWithExtension(u"/t/new", u"spm"), u"/t/new.spm");
  EXPECT_EQ(FileDialogWithExtension(u"/t/X.SPM", u"spm"), u"/t/X.SPM");
  // The dot in the folder name must not pass for an extension.
  EXPECT_EQ(FileDialogWithExtension(u"/t.d/new", u"spm"), u"/t.d/new.spm");
}

TEST(FileDialog, ResponderAnswersAndSaveGetsExtension) {
  FileDialogRequest_t seen;
  FileDialogSetResponder([&](const FileDialogRequest_t& request, std::u16string& chosen) {
    seen = request;
    chosen = u"/tmp/out";
    return true;
  });
  FileDialogRequest_t request;
  request.kind = FILEDIALOG_SAVE;
  request.defaultExtension = u"spm";
  std::u16string chosen = u"unchanged";
  EXPECT_TRUE(FileDialogRun(request, chosen));
  // The extension is added after the responder has answered, so a bare name from it still ends in
  // .spm.
  EXPECT_EQ(chosen, u"/tmp/out.spm");
  FileDialogSetResponder([](const FileDialogRequest_t&, std::u16string&) { return false; });
  chosen = u"unchanged";
  EXPECT_FALSE(FileDialogRun(request, chosen));
  // A cancelled dialog leaves the caller's string as it was.
  EXPECT_EQ(chosen, u"unchanged");
  FileDialogSetResponder(nullptr);
}

TEST(Ddx, NumbersUseThePointWhateverTheLocale) {
  int32_t i = 0;
  double d = 0;
  EXPECT_TRUE(DdxParseInt(u" 42 ", i));
  EXPECT_EQ(i, 42);
  EXPECT_TRUE(DdxParseInt(u"-7", i));
  EXPECT_FALSE(DdxParseInt(u"4x", i));
  EXPECT_FALSE(DdxParseInt(u"", i));
  // The value is beyond the int32_t maximum of 2147483647 and must be refused, not wrapped.
  EXPECT_FALSE(DdxParseInt(u"99999999999", i));
  EXPECT_TRUE(DdxParseDouble(u"0.25", d));
  EXPECT_DOUBLE_EQ(d, 0.25);
  // A decimal comma is read as the point; nothing else of a locale's forms is.
  const std::vector<std::pair<std::u16string, double>> commas = {{u"0,25", 0.25}, {u"-1,5", -1.5}, {u",5", 0.5}};
  for (const auto& [text, value] : commas) {
    EXPECT_TRUE(DdxParseDouble(text, d)) << TextConvWideToUtf8(text);
    EXPECT_EQ(d, value);
  }
  // One comma may stand for the point, but a second separator of either kind makes the text
  // invalid, so grouped thousands are refused.
  for (const std::u16string text : {u"1.000,5", u"1,000,5", u"1,5,", u"1 5", u",", u"1,5x"}) {
    EXPECT_FALSE(DdxParseDouble(text, d)) << TextConvWideToUtf8(text);
  }
  EXPECT_FALSE(DdxParseInt(u"1,5", i));
  EXPECT_EQ(DdxFormatDouble(1000.5), u"1000.5");
  // Field values are shown as written, never in exponent form.
  const std::vector<std::pair<double, std::u16string>> shown = {
      {100000.0, u"100000"}, {10000000.0, u"10000000"}, {0.1, u"0.1"}, {0.0001, u"0.0001"}, {-25.4, u"-25.4"}};
  for (const auto& [value, text] : shown) EXPECT_EQ(DdxFormatDouble(value), text);
}

TEST(AppBase, FirstFileArgument) {
  const char* none[] = {"prog"};
  const char* some[] = {"prog", "-v", "/tmp/a b.spm", "/tmp/second.spm"};
  EXPECT_EQ(AppFirstFileArgument(1, none), u"");
  // The program name and the option are skipped, and the first of the two files is taken with its
  // blank intact.
  EXPECT_EQ(AppFirstFileArgument(4, some), u"/tmp/a b.spm");
  EXPECT_FALSE(AppProgramFolder().empty());
  EXPECT_EQ(AppProgramFolder().back(), u'/');
}

// Beside the dialog where the screen has room, narrowed to a wide enough
// room, over the dialog at the screen's edge only where there is none.
TEST(Help, WindowGoesBesideTheDialog) {
  const wxRect screen(0, 0, 1280, 1024);
  struct Case {
    const char* name;
    wxRect dialog, expected;
  };
  // Only the size matters in these cases; the expected positions follow the dialog and the screen.
  const wxRect help(100, 100, 500, 600);
  // Room on the right is the screen's width less the dialog's right edge: 1280 - 700 = 580 holds
  // the 500 wide window, while 1280 - 790 = 490 narrows it to 490. A dialog from 150 to 1130
  // leaves 150 on both sides, so the window is cut to 480 and laid over it at 1280 - 480 = 800. In
  // the last case the top moves up to 1024 - 600 = 424.
  const std::vector<Case> cases = {
      {"room on the right", wxRect(0, 50, 700, 600), wxRect(700, 50, 500, 600)},
      {"room on the left only", wxRect(600, 50, 680, 600), wxRect(100, 50, 500, 600)},
      {"both: the right one", wxRect(520, 50, 200, 600), wxRect(720, 50, 500, 600)},
      {"narrowed to the wider room", wxRect(0, 50, 790, 600), wxRect(790, 50, 490, 600)},
      {"no room: over it at the wider edge, narrowed", wxRect(150, 50, 980, 680), wxRect(800, 50, 480, 600)},
      {"no room, left wider", wxRect(200, 50, 1000, 600), wxRect(0, 50, 480, 600)},
      {"kept on the screen", wxRect(0, 900, 700, 100), wxRect(700, 424, 500, 600)},
  };
  for (const Case& c : cases) EXPECT_EQ(HelpRectBeside(help, c.dialog, screen), c.expected) << c.name;
  EXPECT_EQ(HelpRectBeside(wxRect(0, 0, 2000, 2000), wxRect(0, 0, 10, 10), screen), wxRect(10, 0, 1270, 1024))
      << "never larger than the screen";
}

TEST(Help, BookPathAndResponder) {
  EXPECT_EQ(HelpBookPath(u"/p/Help/PWR_2023_OnLineHelpDEU.chm"), u"/p/Help/PWR_2023_OnLineHelpDEU.htb");
  std::u16string book;
  int32_t context = 0;
  // Captures the locals by reference, so it has to be removed before the test returns.
  HelpSetResponder([&](const std::u16string& b, int32_t c) {
    book = b;
    context = c;
    return true;
  });
  EXPECT_TRUE(HelpShowContext(u"/p/Help/PWR_2023_OnLineHelp.chm", 109));
  EXPECT_EQ(book, u"/p/Help/PWR_2023_OnLineHelp.htb");
  EXPECT_EQ(context, 109);
  HelpSetResponder(nullptr);
}

TEST(MsgBox, ResponderSeesTheRequest) {
  MsgBoxRequest_t seen;
  MsgBoxSetResponder([&](const MsgBoxRequest_t& request) {
    seen = request;
    return IDCANCEL;
  });
  EXPECT_EQ(MsgBoxShow(u"Text", u"Titel", MSGBOX_OKCANCEL, MSGBOX_ICON_QUESTION), IDCANCEL);
  EXPECT_EQ(seen.text, u"Text");
  EXPECT_EQ(seen.title, u"Titel");
  EXPECT_EQ(seen.buttons, MSGBOX_OKCANCEL);
  EXPECT_EQ(seen.icon, MSGBOX_ICON_QUESTION);
  // The caller gives no title here; the application's name is filled in. The responder's answer is
  // returned as it is, even one that an OK box does not offer.
  EXPECT_EQ(MsgBoxShowApp(u"x", MSGBOX_OK, MSGBOX_ICON_STOP, 16), IDCANCEL);
  EXPECT_EQ(seen.title, AppName());
  EXPECT_EQ(seen.helpContext, 16);
  MsgBoxSetResponder(nullptr);
}

}  // namespace
