// The help book made from the pages and the hand-written texts: every page
// and cycle kind has its topic, every setting is named and explained, and a
// gap between pages and texts is found.
#include "pwrhelpbook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ppcycles.h"
#include "pwr.h"
#include "pwrpropertysheet.h"
#include "scratch_dir.h"
#include "textconv.h"

namespace {

const std::string kTextDir = TX_HELP_TEXT_DIR;

// A sheet whose pages hold the factory definition, as the book is made from.
class HelpSheet {
 public:
  // The order matters: the pages must exist before DefinitionToPages can fill them, and the
  // defaults must be in the record before that. The way back through PagesToDefinition leaves the
  // record as the pages write it. The checks are EXPECT because a fatal ASSERT cannot be used in a
  // constructor.
  HelpSheet() {
    sheet.AddPages();
    EXPECT_GE(PwrSetDefaults(sheet.Definition()), 0);
    EXPECT_EQ(sheet.DefinitionToPages(), 0);
    EXPECT_EQ(sheet.PagesToDefinition(), 0);
  }
  // As a member it is fully built before the constructor's body runs, although it is declared
  // below it.
  CPWRPropertySheet sheet{u"help"};
};

// The label a page shows (a "&&" is one "&").
std::u16string Shown(const char16_t* label) {
  std::u16string text(label);
  // After one "&" is removed the search goes on behind the other, so pairs are taken separately:
  // "&&&&" becomes "&&", not "&".
  for (size_t at = text.find(u"&&"); at != std::u16string::npos; at = text.find(u"&&", at + 1)) text.erase(at, 1);
  while (!text.empty() && text.back() == u' ') text.pop_back();
  while (!text.empty() && text.front() == u' ') text.erase(0, 1);
  return text;
}

std::u16string Unescaped(std::u16string html) {
  for (const auto& [entity, text] : std::vector<std::pair<std::u16string, std::u16string>>{
           {u"&amp;", u"&"}, {u"&lt;", u"<"}, {u"&gt;", u">"}, {u"&quot;", u"\""}}) {
    // The search goes on behind the inserted character, so a "&" just written is not taken as the
    // start of the same entity again.
    for (size_t at = html.find(entity); at != std::u16string::npos; at = html.find(entity, at)) {
      html.replace(at, entity.size(), text);
      at += text.size();
    }
  }
  return html;
}

// Returns the first topic with this context or nullptr. The pointer leads into the caller's vector
// and holds only as long as that vector is neither changed nor destroyed.
const PwrHelpTopic_t* TopicWithContext(const std::vector<PwrHelpTopic_t>& topics, int32_t context) {
  const auto found = std::find_if(topics.begin(), topics.end(), [&](const auto& t) { return t.context == context; });
  return found == topics.end() ? nullptr : &*found;
}

TEST(HelpBook, EveryPageAndCycleKindHasATopicNamingItsSettings) {
  HelpSheet help;
  std::vector<std::string> problems;
  const std::vector<PwrHelpTopic_t> topics = PwrHelpBuildTopics(help.sheet, kTextDir, problems);
  // With the real texts every reported problem is a failure of its own, so one run lists all the
  // gaps at once.
  for (const std::string& problem : problems) ADD_FAILURE() << problem;
  for (CPWRPage* page : help.sheet.Pages()) {
    SCOPED_TRACE(TextConvWideToUtf8(page->Caption()));
    const PwrHelpTopic_t* topic = TopicWithContext(topics, page->DialogId());
    // Stops the test here, since the topic is used right below.
    ASSERT_NE(topic, nullptr);
    // The body is HTML while labels are plain text; a label with "&" or "<" would not be found
    // without turning the entities back.
    const std::u16string body = Unescaped(topic->body);
    for (const PageControl_t& control : page->Controls()) {
      // Relies on the order of the control kinds: labels are required from PAGECTL_BLOCK upwards.
      // A kind inserted into that list changes which labels the help must name.
      if (control.label && control.kind >= PAGECTL_BLOCK) {
        EXPECT_NE(body.find(Shown(control.label)), std::u16string::npos) << TextConvWideToUtf8(control.label);
      }
    }
    if (!page->Controls().empty()) {
      EXPECT_NE(body.find(u"<h2>Einstellungen</h2>"), std::u16string::npos);
    }
  }
  // The cycle kinds stand under the Cycles page, each with its name.
  const PwrHelpTopic_t* cycles = TopicWithContext(topics, 135);
  ASSERT_NE(cycles, nullptr);
  // A topic names its parent by position in the vector, so the pointer is turned into an index
  // before the comparison.
  const auto cyclesIndex = static_cast<int32_t>(cycles - topics.data());
  std::vector<const PwrHelpTopic_t*> kinds;
  for (const PwrHelpTopic_t& topic : topics) {
    if (topic.parent == cyclesIndex) kinds.push_back(&topic);
  }
  // The loop below indexes kinds by cycle kind, so a wrong count has to end the test first. It
  // also expects the topics in the order of CycleNames.
  ASSERT_EQ(kinds.size(), static_cast<size_t>(PPCYCLES_KIND_COUNT));
  for (int32_t kind = 0; kind < PPCYCLES_KIND_COUNT; ++kind) {
    std::u16string name = help.sheet.Cycles().CycleNames()[kind];
    name = Shown(name.c_str());
    // rfind with position 0 tests only the beginning: the title must start with the name but may
    // go on after it.
    EXPECT_EQ(kinds[kind]->title.rfind(name, 0), 0u) << kind;
    EXPECT_NE(cycles->body.find(TextConvUtf8ToWide(kinds[kind]->file)), std::u16string::npos) << "linked " << kind;
  }
  // The topics that are no page: the browser, a start with a file, the variable list.
  for (int32_t context : {132, 16, 158}) EXPECT_NE(TopicWithContext(topics, context), nullptr) << context;
}

// A setting without explanation, an explanation of nothing and an unknown
// variable are each found; so is a missing text file.
TEST(HelpBook, GapsBetweenPagesAndTextsAreFound) {
  // The texts are copied to a scratch folder and damaged there, so the real ones stay as they are
  // for the other tests.
  ScratchDir texts;
  for (const auto& entry : std::filesystem::directory_iterator(kTextDir)) {
    std::filesystem::copy_file(entry.path(), std::filesystem::path(texts.Path()) / entry.path().filename());
  }
  std::string feed = ReadBytes(texts.File("feedrate.txt"));
  const size_t code = feed.find("@ FEEDRATE_Code\n");
  ASSERT_NE(code, std::string::npos);
  // One renamed key makes two problems: FEEDRATE_Code loses its text, and FEEDRATE_Kode is a text
  // that belongs to no setting.
  feed.replace(code, std::string("@ FEEDRATE_Code").size(), "@ FEEDRATE_Kode");
  feed += "@ variables2\n[NO_SUCH_VARIABLE]\n";
  WriteBytes(texts.File("feedrate.txt"), feed);
  std::string misc = ReadBytes(texts.File("misc.txt"));
  // Puts the unknown variable at the start of the first line of the existing section. Should that
  // section be gone, find gives npos and replace throws, so the test cannot pass unnoticed.
  misc.replace(misc.find("@ variables\n"), std::string("@ variables\n").size(), "@ variables\n[NO_SUCH_VARIABLE] ");
  WriteBytes(texts.File("misc.txt"), misc);
  std::filesystem::remove(texts.File("startend.txt"));

  HelpSheet help;
  std::vector<std::string> problems;
  (void)PwrHelpBuildTopics(help.sheet, texts.Path(), problems);  // only the problems count here
  // Looks for a part of a message in the whole list, so neither the order of the problems nor
  // further ones matter.
  const auto found = [&](const std::string& part) {
    return std::any_of(problems.begin(), problems.end(),
                       [&](const std::string& problem) { return problem.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(found("feedrate.txt: no text \"@ FEEDRATE_Code\""));
  EXPECT_TRUE(found("feedrate.txt: \"@ FEEDRATE_Kode\" explains nothing"));
  EXPECT_TRUE(found("feedrate.txt: \"@ variables2\" explains nothing"));
  EXPECT_TRUE(found("misc.txt: the variable [NO_SUCH_VARIABLE] is not in the catalogue"));
  EXPECT_TRUE(found("startend.txt: cannot be read"));
}

TEST(HelpBook, TextFilesAreReadBySections) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: read
  };
  // The first case mixes CR LF and plain LF, and both must be read. An error text is compared word
  // for word; an empty one means success.
  const std::vector<Case> cases = {
      {"sections and a short title", "title: T\r\n@ intro\nA\n\nB\n@ kind X | Kurz\nK\n", ""},
      {"no title", "@ intro\nA\n", "the first line is not \"title: ...\""},
      {"empty file", "", "no title"},
      {"a section twice", "title: T\n@ a\nx\n@ a\ny\n", "the section \"@ a\" twice"},
      {"text before the first section", "title: T\ntext\n", "text before the first section"},
      {"a section without a key", "title: T\n@ | x\n", "a section without a key"},
  };
  for (const Case& c : cases) {
    PwrHelpText_t text;
    EXPECT_EQ(PwrHelpParseText(c.text, text), c.error) << c.name;
  }
  PwrHelpText_t text;
  // The blank line inside a section belongs to its text and is kept. In "@ kind X | Kurz" the part
  // before the bar is the key for both maps, without the blank at its end, and the part after it
  // goes into titles.
  ASSERT_EQ(PwrHelpParseText("title: Titel \u00e4\n@ intro\nA\n\nB\n@ kind X | Kurz\nK\n", text), "");
  EXPECT_EQ(text.title, u"Titel \u00e4");
  EXPECT_EQ(text.sections["intro"], u"A\n\nB\n");
  EXPECT_EQ(text.titles["kind X"], u"Kurz");
}

// The book's files: ASCII pages with entities, contents and index listing
// every topic, the project mapping every dialog number.
TEST(HelpBook, FilesListEveryTopicInContentsAndIndex) {
  // The third topic has parent 1, the position of b.html in this list, so it has to appear below
  // "Zyklen". The other two have -1 and stand at the top.
  const std::vector<PwrHelpTopic_t> topics = {
      {"a.html", u"Allgemein \u00c4", 107, -1, u"<p>x</p>", {u"General"}},
      {"b.html", u"Zyklen", 135, -1, u"<p>y</p>", {}},
      {"c.html", u"Tief", 0, 1, u"<p>z</p>", {}},
  };
  ScratchDir folder;
  ASSERT_EQ(PwrHelpWriteBook(topics, folder.Path(), "book"), 0);
  const std::string page = ReadBytes(folder.File("a.html"));
  // The capital A with two dots is U+00C4, decimal 196, and is written as a numeric entity.
  EXPECT_NE(page.find("Allgemein &#196;"), std::string::npos);
  // The cast is needed where char is signed: a byte such as 0xC4 would be negative there and pass
  // the comparison with 128.
  EXPECT_TRUE(std::all_of(page.begin(), page.end(), [](char c) { return static_cast<unsigned char>(c) < 128; }));
  const std::string contents = ReadBytes(folder.File("contents.hhc"));
  const std::string index = ReadBytes(folder.File("index.hhk"));
  for (const char* file : {"a.html", "b.html", "c.html"}) {
    EXPECT_NE(contents.find(file), std::string::npos) << file;
    EXPECT_NE(index.find(file), std::string::npos) << file;
  }
  EXPECT_NE(index.find("\"General\""), std::string::npos) << "keywords go into the index";
  EXPECT_LT(contents.find("b.html"), contents.find("<ul>\n<li><object type=\"text/sitemap\"><param name=\"Name\" "
                                                   "value=\"Tief\">"))
      << "a kind stands under its page";
  // The project file takes its name from the third argument, "book".
  const std::string project = ReadBytes(folder.File("book.hhp"));
  EXPECT_NE(project.find("#define IDH_107 107"), std::string::npos);
  EXPECT_NE(project.find("#define IDH_135 135"), std::string::npos);
  EXPECT_NE(project.find("Index file=index.hhk"), std::string::npos);
  // A folder that does not exist is reported by a negative result; it is not created.
  EXPECT_LT(PwrHelpWriteBook(topics, folder.File("missing/folder"), "book"), 0);
}

}  // namespace
