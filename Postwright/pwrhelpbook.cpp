/*
 * Makes an HTML help book from hand-written text files and from the control tables of the sheet's
 * pages. PwrHelpBuildTopics reads the texts and makes the topics, with example output expanded
 * from the pages' blocks; gaps in the texts are gathered as problem strings and do not stop the
 * work. PwrHelpWriteBook then writes the topics with their contents, index and project files. The
 * examples share the sheet's one sample table, which the builders change as they go, so it is
 * prepared afresh before each example or variable table that depends on it. A topic names its
 * parent by position, so the order of the topics must be kept between the two calls.
 */
#include "pwrhelpbook.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "ddx.h"
#include "error.h"
#include "ppcircle.h"
#include "ppcycles.h"
#include "pwrpropertysheet.h"
#include "pwrtabutil.h"
#include "pwrvardesc.h"
#include "restable.h"
#include "tab.h"
#include "textconv.h"
#include "variablelist.h"

namespace {

// The topics that are no page of the sheet, and the pages' files by dialog number.
struct FixedTopic_t {
  // Names both the text file read (stem.txt) and the page written (stem.html).
  const char* stem;
  // The help number of the topic; for a page it equals the page's DialogId.
  int32_t context;
};
constexpr FixedTopic_t kBeforePages[] = {{"browser", 132}, {"startfile", 16}};
constexpr FixedTopic_t kAfterPages[] = {{"varlist", 158}};
// Searched by dialog number, so the order of the rows does not matter: the topics follow the order
// of the sheet. A page without a row here is reported and gets no topic.
constexpr FixedTopic_t kPageFiles[] = {
    {"general", 107},    {"startend", 160},  {"toolchange", 112}, {"setup", 175},       {"spindle", 109},
    {"feedrate", 110},   {"motion", 108},    {"circle", 159},     {"helixspiral", 174}, {"multiaxis", 172},
    {"cuttercomp", 180}, {"cutmotion", 181}, {"cycles", 135},     {"misc", 133},        {"variables", 136},
};
// The string id that stands for "no description"; CatalogueDescription turns it into an empty
// text.
constexpr int32_t kUnknownDescription = 652;

std::string Narrow(const std::u16string& text) { return TextConvWideToUtf8(text); }
std::u16string Wide(const std::string& text) { return TextConvUtf8ToWide(text); }

std::u16string Trim(std::u16string text) {
  const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  // A text of blanks is already empty here, so first stays 0 and the result is empty.
  size_t first = 0;
  while (first < text.size() && blank(text[first])) ++first;
  return text.substr(first);
}

// Each character is replaced once, so the "&" of an entity is not escaped again. Characters beyond
// ASCII pass through and become numeric references when the file is written.
std::u16string Escape(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// One line of hand text: escaped, `...` as code.
std::u16string Inline(std::u16string_view line) {
  // "a `b` c" becomes "a <code>b</code> c": each backtick flips between opening and closing the
  // tag.
  std::u16string out;
  bool code = false;
  // start may equal the size: after a backtick at the very end one more round appends nothing and
  // leaves the loop.
  for (size_t start = 0; start <= line.size();) {
    const size_t tick = std::min(line.find(u'`', start), line.size());
    out += Escape(line.substr(start, tick - start));
    if (tick == line.size()) break;
    out += code ? u"</code>" : u"<code>";
    code = !code;
    start = tick + 1;
  }
  // A backtick without a partner is closed at the end of its line, so the tag cannot run on into
  // the next line or list item.
  if (code) out += u"</code>";
  return out;
}

// Hand text as HTML: paragraphs between blank lines, "- " lines as lists.
std::u16string Markup(const std::u16string& text) {
  std::u16string out, paragraph;
  bool inList = false;
  const auto endParagraph = [&]() {
    if (!paragraph.empty()) out += u"<p>" + paragraph + u"</p>\n";
    paragraph.clear();
  };
  const auto endList = [&]() {
    if (inList) out += u"</ul>\n";
    inList = false;
  };
  std::u16string_view rest(text);
  // Goes on while a paragraph is pending although the text is used up: that extra round reads an
  // empty line, which writes the paragraph out. The text "a" takes two rounds and gives
  // "<p>a</p>".
  while (!rest.empty() || !paragraph.empty()) {
    const size_t end = std::min(rest.find(u'\n'), rest.size());
    const std::u16string line = Trim(std::u16string(rest.substr(0, end)));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.empty()) {
      endParagraph();
      endList();
      if (rest.empty()) break;
      continue;
    }
    // The line is trimmed, so a lone "- " has shrunk to "-" and counts as paragraph text.
    if (line.size() > 1 && line[0] == u'-' && line[1] == u' ') {
      // The paragraph must be closed before the list opens. "a" followed by "- b" gives the
      // paragraph, then the list, without a blank line between them in the text.
      endParagraph();
      if (!inList) out += u"<ul>\n";
      inList = true;
      out += u"<li>" + Inline(line.substr(2)) + u"</li>\n";
      continue;
    }
    // A plain line after a list item ends the list and begins a paragraph; it does not continue
    // the item.
    endList();
    paragraph += (paragraph.empty() ? u"" : u" ") + Inline(line);
  }
  // A text that ends with a list item leaves the loop with the list still open.
  endList();
  return out;
}

std::u16string Pre(const std::u16string& text) {
  std::u16string lines = text;
  // Line ends become plain LF, and those at the end are dropped so that the box shows no empty
  // last lines. Blank lines at the start stay.
  std::erase(lines, u'\r');
  while (!lines.empty() && lines.back() == u'\n') lines.pop_back();
  return u"<pre>" + Escape(lines) + u"</pre>\n";
}

// A number in German prose: a decimal comma.
std::u16string Number(double value) {
  std::u16string text = DdxFormatDouble(value);
  std::replace(text.begin(), text.end(), u'.', u',');
  return text;
}

// A label as the toolkit shows it: "&&" is one "&", a single "&" marks the
// mnemonic and is not shown.
std::u16string Shown(const char16_t* label) {
  // "&Start && Ende" comes out as "Start & Ende". A null label gives an empty text, and a single
  // "&" at the very end is dropped, since the character after it is the terminator.
  std::u16string text;
  for (const char16_t* c = label; c && *c; ++c) {
    if (*c != u'&') {
      text += *c;
    } else if (c[1] == u'&') {
      text += u'&';
      ++c;
    }
  }
  return Trim(text);
}

// A block of hand text or of the pages as the editor holds it: CR LF after
// every line but the last.
std::u16string CrLfLines(std::u16string block) {
  // Existing CRs go first, so "a\r\nb" and "a\nb" both give "a\r\nb" and no CR is doubled. A final
  // line end would be kept; the callers trim the block beforehand.
  std::erase(block, u'\r');
  std::u16string joined;
  for (char16_t c : block) joined += c == u'\n' ? std::u16string(u"\r\n") : std::u16string(1, c);
  return joined;
}

// Whole numbers take this overload and get no decimal part; callers cast a control's limits to
// int32_t to choose it.
std::u16string Number(int32_t value) { return Wide(std::to_string(value)); }

// The bracketed names of a block, in order, each once.
void CollectVariables(const std::u16string& block, std::vector<std::u16string>& names) {
  // The search goes on one character after the last "[", not after the "]", so that a name inside
  // a stray bracket is still found.
  for (size_t open = block.find(u'['); open != std::u16string::npos; open = block.find(u'[', open + 1)) {
    const size_t close = block.find(u']', open);
    // With no "]" after this "[", there is none after a later one either.
    if (close == std::u16string::npos) return;
    const std::u16string name = block.substr(open, close - open + 1);
    // "[[A]" is first cut out whole and skipped here; the next round starts at the second bracket
    // and finds "[A]".
    if (name.find(u'[', 1) != std::u16string::npos) continue;
    // Names are appended to what the list already holds, so several blocks can be collected into
    // one list in order of first use.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
}

// Needed beside SampleValue, which returns an empty text both for a variable that is missing and
// for one whose value is empty.
bool HasSample(CPWRPropertySheet& sheet, const std::u16string& name) {
  POSTVAR_t* var = nullptr;
  return TabFind(sheet.SampleTable(), name.c_str(), &var) == 1;
}

std::u16string SampleValue(CPWRPropertySheet& sheet, const std::u16string& name) {
  POSTVAR_t* var = nullptr;
  if (TabFind(sheet.SampleTable(), name.c_str(), &var) != 1) return {};
  return var->StringValue;
}

// The description the variable catalogue gives (empty: none).
std::u16string CatalogueDescription(const std::u16string& name) {
  const int32_t id = PwrVarDescStringId(name);
  return id == kUnknownDescription ? u"" : ResLoadString(id);
}

// Every variable a block may name: the editor's and the posting engine's.
using Catalogue = std::set<std::u16string>;

// Typical values of what a toolpath gives at posting time (coordinates,
// feeds, tool and cycle values), by variable, for the help's examples.
using Samples = std::vector<std::pair<std::u16string, std::u16string>>;

// What every topic is made from.
struct Book {
  // Not owned; the sheet must outlive the book.
  CPWRPropertySheet& sheet;
  Catalogue catalogue;
  Samples samples;
  // Descriptions of the variables the catalogue describes not.
  std::map<std::u16string, std::u16string> descriptions;

  // The sample table as the pages make it, with the typical values set.
  void PrepareSamples() {
    (void)sheet.PagesToDefinition();  // the record as the pages hold it; nothing is saved
    // Runs after the copy, which resets the sample table and would wipe these values. Repeating
    // both steps before an example also removes what the previous one set, such as the code of
    // another cycle kind.
    for (const auto& [name, value] : samples) {
      POSTVAR_t* var = nullptr;
      if (TabFind(sheet.SampleTable(), name.c_str(), &var) == 1) {
        (void)TabSetString(var, value.c_str());  // the value fits: the samples are short
        continue;
      }
      // Zeroed first, because copy writes no terminator: with at most TAB_TEXT_SIZE - 1 characters
      // copied, the last element stays zero and ends the text.
      POSTVAR_t added{};
      name.copy(added.Keyword, TAB_TEXT_SIZE - 1);
      value.copy(added.StringValue, TAB_TEXT_SIZE - 1);
      added.Type = POSTVAR_STRING;
      (void)TabAdd(sheet.SampleTable(), &added);  // a posting-time variable the editor's table lacks
    }
  }
};

// The catalogue's description of a variable, else the help's own.
std::u16string Description(const Book& book, const std::u16string& name) {
  // The two sources do not compete: ReadDescriptions rejects a text for a variable that the
  // catalogue already describes.
  const std::u16string described = CatalogueDescription(name);
  if (!described.empty()) return described;
  const auto own = book.descriptions.find(name);
  return own == book.descriptions.end() ? u"" : own->second;
}

// The variables with their descriptions and the values of the examples.
std::u16string VariableTable(Book& book, const std::vector<std::u16string>& names) {
  // Shows the sample table as it stands and does not prepare it. The caller does that, which lets
  // KindBody put its own cycle code into the table first.
  CPWRPropertySheet& sheet = book.sheet;
  std::u16string out =
      u"<table border=\"1\" cellpadding=\"3\">\n<tr><th>Variable</th><th>Bedeutung</th>"
      u"<th>Musterwert</th></tr>\n";
  for (const std::u16string& name : names) {
    const std::u16string sample = SampleValue(sheet, name);
    // A variable missing from the table gets a note in place of a value, so that it is not
    // mistaken for one that holds an empty text.
    const std::u16string shown = HasSample(sheet, name) ? u"<code>" + Escape(PwrVariableShownValue(sample)) + u"</code>"
                                                        : u"<i>erst beim Ausgeben</i>";
    out += u"<tr valign=\"top\"><td><code>" + Escape(name) + u"</code></td><td>" + Escape(Description(book, name)) +
           u"</td><td>" + shown + u"</td></tr>\n";
  }
  return out + u"</table>\n";
}

Catalogue MakeCatalogue(const POSTDEF_t* definition, std::vector<std::string>& problems) {
  Catalogue names;
  POSTVARTABLE_t* table = nullptr;
  POSTVARINDEX_t index = {};
  // The steps stop at the first failure, which is reported; names that reached the table until
  // then are still used.
  if (TabCreate(&table) < 0 || PwrTabUtilBuild(definition, &table, index) < 0 ||
      PwrTabUtilBuildPostVars(definition, &table, index) < 0) {
    problems.push_back("the variable catalogue cannot be made");
  }
  for (int i = 0; table && i < TabCount(table); ++i) {
    POSTVAR_t* var = nullptr;
    // Keywords that do not begin with "[" are left out, since a block names its variables in
    // brackets.
    if (TabGetAt(table, i, &var) >= 0 && var && var->Keyword[0] == u'[') names.insert(var->Keyword);
  }
  // The set holds copies of the keywords, so it stays valid after the table is gone.
  TabDestroy(&table);
  return names;
}

// A control's name as its page shows it.
std::u16string ControlLabel(const std::vector<PageControl_t>& controls, size_t index) {
  // The name is sought in this order: the title string of a list, the control's own label, the
  // text directly before it, the nearest earlier labelled control, and at last a fixed "no label"
  // text.
  const PageControl_t& control = controls[index];
  if (control.kind == PAGECTL_LIST) return ResLoadString(control.titleString);
  if (control.label) return Shown(control.label);
  // An edit without a label of its own has a text above it, or stands beside
  // the control before it.
  if (index > 0 && controls[index - 1].kind == PAGECTL_LABEL) return Shown(controls[index - 1].label);
  // Compares before it decrements, so index 0 skips the loop and the unsigned counter is not used
  // after wrapping round.
  for (size_t before = index; before-- > 0;) {
    // Relies on the order of the kinds: those before PAGECTL_BLOCK are layout entries and lend no
    // name. Settings tests the same border.
    if (controls[before].label && controls[before].kind >= PAGECTL_BLOCK) {
      return u"(Feld neben \u201E" + Shown(controls[before].label) + u"\u201C)";
    }
  }
  return u"(ohne Beschriftung)";
}

bool SameGroup(const PageControl_t& a, const PageControl_t& b) {
  // The field names are compared as strings, since comparing the pointers would compare addresses.
  // Both kinds are tested first, so the field of a control that is no radio button is not read.
  return a.kind == PAGECTL_RADIO && b.kind == PAGECTL_RADIO && std::u16string(a.field) == b.field;
}

// What a control takes, and the value the factory definition gives it.
std::u16string ValueText(const CPWRPage& page, const std::vector<PageControl_t>& controls, size_t index) {
  const PageControl_t& control = controls[index];
  // Null when the control has no field or the page holds no value for it; the row then has no
  // factory setting.
  const PageValue_t* value = control.field ? page.Find(control.field) : nullptr;
  // Equal limits, such as 0 and 0, mean that no range is set.
  const bool ranged = control.maxValue > control.minValue;
  std::u16string text;
  std::u16string factory;
  switch (control.kind) {
    case PAGECTL_BLOCK:
      text = u"Blockformat, Zeilen bis 1023 Zeichen; Rechtsklick \u00F6ffnet die Variablenliste";
      break;
    case PAGECTL_STANDARD: text = u"Schaltfl\u00E4che"; break;
    case PAGECTL_EXAMPLE: text = u"nur Anzeige"; break;
    case PAGECTL_TEXT:
      // For a text the upper limit is its greatest length, and 0 means none is stated.
      text = control.maxValue > 0
                 ? u"Text, h\u00F6chstens " + Number(static_cast<int32_t>(control.maxValue)) + u" Zeichen"
                 : u"Text";
      if (value) factory = value->text;
      // Returns at once, because an empty factory text means "none known" at the end of the
      // function and the row would lose its factory setting.
      if (value && value->text.empty()) return text + u"<br>Werkseinstellung: <i>leer</i>";
      break;
    case PAGECTL_INT:
      text = ranged ? u"ganze Zahl von " + Number(static_cast<int32_t>(control.minValue)) + u" bis " +
                          Number(static_cast<int32_t>(control.maxValue))
                    : u"ganze Zahl";
      if (control.spinId) text += u"; die Pfeile z\u00E4hlen um 1";
      if (value) factory = Number(value->integer);
      break;
    case PAGECTL_REAL:
      text = ranged ? u"Zahl von " + Number(control.minValue) + u" bis " + Number(control.maxValue) : u"Zahl";
      text += u" (Dezimalpunkt oder -komma)";
      // This kind of spin has its own step and lower bound; another spin control beside a real
      // number counts by 1.
      if (control.spin == PAGESPIN_REAL) {
        text += u"; die Pfeile z\u00E4hlen um " + Number(control.step) + u", nicht unter " + Number(control.smallest);
      } else if (control.spinId) {
        text += u"; die Pfeile z\u00E4hlen um 1";
      }
      if (value) factory = Number(value->real);
      break;
    case PAGECTL_CHECK:
      text = u"Ein oder Aus";
      if (value) factory = value->integer ? u"Ein" : u"Aus";
      break;
    case PAGECTL_RADIO: {
      text = u"Auswahl";
      // Settings passes the first button of a group, so walking forward covers the whole group as
      // long as its buttons stand next to each other in the table. The factory setting is the
      // label of the button whose radioIndex equals the stored integer.
      for (size_t i = index; i < controls.size() && SameGroup(controls[i], control); ++i) {
        if (value && controls[i].radioIndex == value->integer) factory = Shown(controls[i].label);
      }
      break;
    }
    case PAGECTL_LIST: {
      text = u"Auswahl aus:";
      // The rows are consecutive string ids: three rows from id 200 read 200, 201 and 202.
      for (int32_t row = 0; row < control.rowCount; ++row) {
        text += (row ? u", " : u" ") + ResLoadString(control.firstRowString + row);
      }
      break;
    }
    default: break;
  }
  if (!factory.empty()) text += u"<br>Werkseinstellung: <code>" + Escape(factory) + u"</code>";
  return text;
}

// The page's control tables made into a topic, with the page's texts.
class PageTopic {
 public:
  // Keeps references to everything but the file name, so the book, page, text and problem list
  // must outlive the topic.
  PageTopic(Book& book, CPWRPage& page, const PwrHelpText_t& text, const std::string& file,
            std::vector<std::string>& problems)
      : book_(book),
        sheet_(book.sheet),
        catalogue_(book.catalogue),
        page_(page),
        text_(text),
        file_(file),
        problems_(problems) {}

  // Puts the topic together in reading order and adds the names of the settings to keywords for
  // the index. Meant for one call per object: the variables and the used keys pile up in members.
  std::u16string Body(std::vector<std::u16string>& keywords) {
    std::u16string body = u"<h1>" + Escape(text_.title) + u"</h1>\n";
    body += u"<p><i>Im Baum des Blattes: \u201E" + Escape(page_.Caption()) +
            u"\u201C; F1 oder \u201EHilfe\u201C "
            u"\u00F6ffnen diese Seite.</i></p>\n";
    body += Markup(Section("intro"));
    if (!page_.Controls().empty()) body += u"<h2>Einstellungen</h2>\n" + Settings(keywords);
    body += Extra();
    // Made before the variable table although it is printed after it: making the examples is what
    // fills variables_ with the names used in the blocks.
    std::u16string examples = Examples();
    // Names from the text follow those of the examples, and one that is already listed is not
    // repeated.
    for (const std::u16string& name : Words(Optional("variables"))) {
      if (std::find(variables_.begin(), variables_.end(), name) == variables_.end()) variables_.push_back(name);
    }
    for (const std::u16string& name : variables_) {
      // An unknown name is reported but still gets its row in the table.
      if (!catalogue_.count(name)) Problem("the variable " + Narrow(name) + " is not in the catalogue");
    }
    if (!variables_.empty()) {
      // The last example may have left the page's own sample values in the table; this brings back
      // the typical ones.
      book_.PrepareSamples();
      body +=
          u"<h2>Variablen</h2>\n<p>Diese Variablen geh\u00F6ren zu dieser Seite; jedes Blockformat und jedes "
          u"Makro kann sie enthalten (Rechtsklick in ein Blockformat \u00F6ffnet die Liste aller Variablen). Der "
          u"Musterwert ist ein "
          u"typischer Wert, mit dem die Beispiele dieser Hilfe gebildet sind; die grauen Ausgabebeispiele im "
          u"Blatt zeigen f\u00FCr Werte aus dem Werkzeugweg 0.</p>\n" +
          VariableTable(book_, variables_);
    }
    if (!examples.empty()) body += u"<h2>Beispiel</h2>\n" + examples;
    const std::u16string output = Optional("output");
    if (!output.empty()) body += u"<h2>Beispiel einer Ausgabe</h2>\n" + Pre(output);
    const std::u16string notes = Optional("notes");
    if (!notes.empty()) body += u"<h2>Hinweise</h2>\n" + Markup(notes);
    // Has to come last: a section counts as used once one of the steps above has asked for it.
    CheckUnused();
    return body;
  }

 protected:
  // What the page holds besides its settings (the Cycles page's kinds).
  virtual std::u16string Extra() { return {}; }
  // Whether a control edits a value that the topic explains elsewhere.
  virtual bool Skipped(const PageControl_t&) const { return false; }
  // The values and effect of such a control.
  virtual std::u16string SkippedRow(const PageControl_t&) const { return {}; }

  std::u16string Section(const std::string& key) {
    // Marked before the lookup, and also by Optional, so that CheckUnused later sees which keys
    // the page wanted.
    used_.insert(key);
    const auto found = text_.sections.find(key);
    // A section of blanks counts as missing. The caller gets an empty text and carries on, so one
    // run reports the gaps of the whole page.
    if (found == text_.sections.end() || Trim(found->second).empty()) {
      Problem("no text \"@ " + key + "\"");
      return {};
    }
    return found->second;
  }
  std::u16string Optional(const std::string& key) {
    used_.insert(key);
    const auto found = text_.sections.find(key);
    return found == text_.sections.end() ? u"" : found->second;
  }
  void Problem(const std::string& what) { problems_.push_back(file_ + ": " + what); }

  static std::vector<std::u16string> Words(const std::u16string& text) {
    std::vector<std::u16string> words;
    std::u16string word;
    // The blank added at the end pushes out the last word, which would otherwise stay in the
    // buffer.
    for (char16_t c : text + u" ") {
      if (c == u' ' || c == u'\n' || c == u'\r' || c == u'\t') {
        if (!word.empty()) words.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
    return words;
  }

  // A block with the output the page makes of it.
  std::u16string ExampleOf(const std::u16string& title, const std::u16string& block, const std::u16string& output) {
    CollectVariables(block, variables_);
    // A colon is added below, so the label's own is cut: "Start Code :" becomes "Start Code" and
    // is printed as "Start Code:".
    std::u16string name = title;
    while (!name.empty() && (name.back() == u':' || name.back() == u' ')) name.pop_back();
    return u"<p>" + Escape(name) + u":</p>\n" + Pre(block) + u"<p>Ausgabe mit Musterwerten:</p>\n" + Pre(output);
  }

  Book& book_;
  CPWRPropertySheet& sheet_;
  const Catalogue& catalogue_;
  CPWRPage& page_;
  const PwrHelpText_t& text_;
  std::string file_;
  std::vector<std::string>& problems_;
  // In order of first use, without repeats; filled by ExampleOf and by the "variables" section.
  std::vector<std::u16string> variables_;
  // The section keys asked for so far, whether found or not.
  std::set<std::string> used_;

 private:
  // Makes one row per setting and a heading row per named group box. Buttons of one radio group
  // share a row, since they share one field and one text.
  std::u16string Settings(std::vector<std::u16string>& keywords) {
    const std::vector<PageControl_t>& controls = page_.Controls();
    std::u16string rows;
    for (size_t i = 0; i < controls.size(); ++i) {
      const PageControl_t& control = controls[i];
      if (control.kind == PAGECTL_GROUP) {
        // A group box without a visible caption is a mere frame and gets no heading.
        if (Shown(control.label).empty()) continue;
        rows += u"<tr><td colspan=\"3\"><b>" + Escape(Shown(control.label)) + u"</b></td></tr>\n";
        continue;
      }
      if (control.kind < PAGECTL_BLOCK || control.kind == PAGECTL_LABEL) continue;
      // The row of the group was made at its first button.
      if (control.kind == PAGECTL_RADIO && i > 0 && SameGroup(controls[i - 1], control)) continue;
      std::u16string name = ControlLabel(controls, i);
      if (control.kind == PAGECTL_RADIO) {
        if (i > 0 && controls[i - 1].kind == PAGECTL_LABEL)
          name = Shown(controls[i - 1].label) + u": ";
        else
          name.clear();
        for (size_t j = i; j < controls.size() && SameGroup(controls[j], control); ++j) {
          name += (j > i ? u" / " : u"") + Shown(controls[j].label);
        }
      }
      keywords.push_back(name);
      // The name is in the index by now, but Effect is not asked, so no missing text is reported
      // for such a control.
      if (Skipped(control)) {
        rows += u"<tr valign=\"top\"><td>" + Escape(name) + u"</td>" + SkippedRow(control) + u"</tr>\n";
        continue;
      }
      rows += u"<tr valign=\"top\"><td>" + Escape(name) + u"</td><td>" + ValueText(page_, controls, i) + u"</td><td>" +
              Effect(control) + u"</td></tr>\n";
    }
    return u"<table border=\"1\" cellpadding=\"3\">\n<tr><th>Einstellung</th><th>Werte</th><th>Wirkung</th></tr>\n" +
           rows + u"</table>\n";
  }

  // Example and "Standard" controls have a fixed wording. The others need a section in the page's
  // text, named after the field, or after the id for a list: id 1050 would need "@ list1050".
  std::u16string Effect(const PageControl_t& control) {
    switch (control.kind) {
      case PAGECTL_EXAMPLE:
        return u"Zeigt das Blockformat dar\u00FCber so, wie es mit den Beispielwerten der Variablen ausgegeben "
               u"wird; grau, nur zum Lesen.";
      case PAGECTL_STANDARD:
        return u"Setzt das Blockformat auf die Vorgabe; mit den Werkseinstellungen: <code>" +
               Escape(page_.StandardBlock(control.id)) + u"</code>";
      case PAGECTL_LIST: return Markup(Section("list" + std::to_string(control.id)));
      default: return Markup(Section(Narrow(control.field)));
    }
  }

  // Every block of the page with its output: the page's own example where it
  // has one, the "Standard" block, or the block of the texts.
  std::u16string Examples() {
    std::u16string out;
    const std::vector<PageControl_t> controls = page_.Controls();
    for (const PageControl_t& control : controls) {
      if (control.kind != PAGECTL_BLOCK || Skipped(control)) continue;
      const std::string field = Narrow(control.field);
      // The text's own block goes first; the "Standard" button of the same field is asked only
      // when that is empty.
      std::u16string block = Optional("example " + field);
      if (block.empty()) {
        for (const PageControl_t& button : controls) {
          if (button.kind == PAGECTL_STANDARD && std::u16string(button.field) == control.field) {
            block = page_.StandardBlock(button.id);
          }
        }
      }
      // Trimmed before the test, so a block of blanks counts as none, and before CrLfLines, so
      // that no line end follows the last line.
      block = Trim(block);
      if (block.empty()) {
        Problem("no example of " + field);
        continue;
      }
      const std::u16string joined = CrLfLines(block);
      const std::u16string title = control.label ? Shown(control.label) : u"Blockformat";
      out += ExampleOf(title, joined, Output(control, joined));
    }
    return out;
  }

  // The output of a block as the page's example edit makes it (the page's own
  // sample values and way of cutting lines), with typical toolpath values.
  std::u16string Output(const PageControl_t& block, const std::u16string& text) {
    // The order matters: preparing resets the table, so it must come before the page sets its own
    // sample values, which then win over the typical ones.
    book_.PrepareSamples();
    for (const PageControl_t& example : page_.Controls()) {
      // The example edit belongs to the block with the same field, and its split mode decides how
      // the output is cut into lines.
      if (example.kind != PAGECTL_EXAMPLE || std::u16string(example.field) != block.field) continue;
      page_.SetSampleVariables(example.id);
      return PwrPageExpandExample(text, example.split, sheet_.SampleTable());
    }
    // A block without an example edit is expanded with the typical values and keeps its blank
    // lines.
    return PwrPageExpandExample(text, PAGESPLIT_KEEP_BLANK, sheet_.SampleTable());
  }

  void CheckUnused() {
    for (const auto& [key, section] : text_.sections) {
      // The Variables page's descriptions serve every topic.
      if (key == "descriptions" && &page_ == &sheet_.Variable()) continue;
      // Catches a misspelt key, which would otherwise drop out of the help unnoticed.
      if (!used_.count(key)) Problem("\"@ " + key + "\" explains nothing of the page");
    }
  }
};

// The Cycles page: the code and block of the kind chosen in the tree are
// explained on each kind's own topic.
class CyclesTopic : public PageTopic {
 public:
  CyclesTopic(Book& book, CPPCycles& cycles, const PwrHelpText_t& text, const std::string& file,
              std::vector<std::string>& problems, const std::vector<std::string>& kindFiles)
      : PageTopic(book, cycles, text, file, problems), cycles_(cycles), kindFiles_(kindFiles) {}

  // The topic of one kind.
  std::u16string KindBody(int32_t kind, std::u16string& title) {
    // kind indexes the kind table and the cycle names alike and must lie from 0 to
    // PPCYCLES_KIND_COUNT - 1.
    const PPCycleKind_t& entry = PPCyclesKinds()[kind];
    // The text and the short title are found under the code's field, the example further down
    // under the block's field.
    const std::string key = "kind " + Narrow(entry.codeField);
    const std::u16string name = Shown(cycles_.CycleNames()[kind].c_str());
    const auto shortTitle = text_.titles.find(key);
    // Handed back to the caller, which needs it for the link list and for the topic; without a
    // short title it is the plain cycle name.
    title = name;
    if (shortTitle != text_.titles.end()) title += u" \u2013 " + shortTitle->second;
    std::u16string body = u"<h1>" + Escape(title) + u"</h1>\n";
    body += u"<p><i>Zyklusart " + Number(kind) +
            u" unter \u201ECycles\u201C im Baum des Blattes; sie wird mit "
            u"\u201EZyklus G-Kode:\u201C und \u201EZyklus Kode:\u201C auf der Seite <a href=\"cycles.html\">Zyklen"
            u"</a> eingestellt.</i></p>\n";
    body += Markup(Section(key));
    const std::u16string code = cycles_.KindCode(kind).text;
    body +=
        u"<h2>Einstellungen</h2>\n<table border=\"1\" cellpadding=\"3\">\n<tr><th>Einstellung</th><th>Werte</th>"
        u"<th>Wirkung</th></tr>\n";
    body +=
        u"<tr valign=\"top\"><td>Zyklus G-Kode:</td><td>Text, h\u00F6chstens 31 Zeichen<br>Werkseinstellung: <code>" +
        Escape(code.empty() ? u"(leer)" : code) +
        u"</code></td><td>Der Kode, der diesen Zyklus w\u00E4hlt; im Zyklusblock steht er f\u00FCr "
        u"<code>[G_CODE]</code> und <code>[CYCL_CODE]</code>. Leer: der Zyklus wird nicht ausgegeben (das "
        u"Protokoll vermerkt es).</td></tr>\n";
    body +=
        u"<tr valign=\"top\"><td>Zyklus Kode:</td><td>Blockformat, Zeilen bis 1023 Zeichen</td><td>Die S\u00E4tze, die "
        u"f\u00FCr jede Bohrung dieses Zyklus ausgegeben werden.</td></tr>\n</table>\n";
    const std::u16string block = Trim(Optional("example " + Narrow(entry.blockField)));
    // An example is optional here: without one the topic ends after the settings, with no report
    // and no variable table.
    if (!block.empty()) {
      const std::u16string joined = CrLfLines(block);
      book_.PrepareSamples();
      // Set after PrepareSamples, which would reset them. Both variables get the code of this
      // kind, so the output shows what the kind itself would write.
      PPCircleSetSample(sheet_.SampleTable(), u"[G_CODE]", code);
      PPCircleSetSample(sheet_.SampleTable(), u"[CYCL_CODE]", code);
      // A list of its own, not variables_: otherwise the names of each kind would end up in the
      // table of the Cycles page.
      std::vector<std::u16string> names;
      CollectVariables(joined, names);
      for (const std::u16string& name : names) {
        if (!catalogue_.count(name)) Problem("the variable " + Narrow(name) + " is not in the catalogue");
      }
      const std::u16string output = PwrPageExpandExample(joined, PAGESPLIT_KEEP_BLANK, sheet_.SampleTable());
      body += u"<h2>Beispiel</h2>\n<p>Zyklus Kode:</p>\n" + Pre(joined) +
              u"<p>Ausgabe mit Musterwerten (Zyklus G-Kode wie eingestellt):</p>\n" + Pre(output);
      // Reads the table without preparing it again, so [G_CODE] and [CYCL_CODE] show the same code
      // as the output above.
      body += u"<h2>Variablen</h2>\n" + VariableTable(book_, names);
    }
    return body;
  }

 protected:
  // Settings and Examples both ask this, so these two controls need neither a field text nor an
  // example in the page's text.
  bool Skipped(const PageControl_t& control) const override {
    return control.id == PPCYCLES_BLOCK || control.id == PPCYCLES_CODE;
  }
  std::u16string SkippedRow(const PageControl_t& control) const override {
    if (control.id == PPCYCLES_CODE) {
      return u"<td>Text, h\u00F6chstens 31 Zeichen, je Zyklusart</td><td>Der Kode der im Baum gew\u00E4hlten "
             u"Zyklusart; was er ausgibt, steht auf der Seite der Art (Liste unten).</td>";
    }
    return u"<td>Blockformat, Zeilen bis 1023 Zeichen, je Zyklusart; Rechtsklick \u00F6ffnet die Variablenliste</td>"
           u"<td>Die S\u00E4tze der im Baum gew\u00E4hlten Zyklusart f\u00FCr jede Bohrung; Beispiele stehen auf den "
           u"Seiten der Arten (Liste unten).</td>";
  }

  // Body calls this before its check for unused sections. The kinds are built here for their
  // titles and for the side effect of marking and reporting; their bodies are dropped and made
  // again for the kinds' own topics.
  std::u16string Extra() override {
    std::u16string list =
        u"<h2>Die Zyklusarten</h2>\n<p>Jede Zyklusart hat ihren eigenen \u201EZyklus G-Kode:\u201C "
        u"und ihren eigenen \u201EZyklus Kode:\u201C (das Blockformat der Bohrungss\u00E4tze). "
        u"Die Art w\u00E4hlen Sie im Baum unter \u201ECycles\u201C:</p>\n<ul>\n";
    for (int32_t kind = 0; kind < PPCYCLES_KIND_COUNT; ++kind) {
      std::u16string title;
      (void)KindBody(kind, title);  // marks the kind's texts as used
      list += u"<li><a href=\"" + Wide(kindFiles_[kind]) + u"\">" + Escape(title) + u"</a></li>\n";
    }
    return list + u"</ul>\n";
  }

 private:
  CPPCycles& cycles_;
  const std::vector<std::string>& kindFiles_;
};

bool ReadFile(const std::string& path, std::string& bytes) {
  // Binary mode leaves the bytes as they are; the parser strips the CR of each line itself.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

PwrHelpText_t ReadTopicText(const std::string& folder, const std::string& stem, std::vector<std::string>& problems) {
  PwrHelpText_t text;
  std::string bytes;
  const std::string path = folder + "/" + stem + ".txt";
  if (!ReadFile(path, bytes)) {
    problems.push_back(path + ": cannot be read");
    // An empty text lets the build go on; the page then also reports the sections it misses.
    return text;
  }
  const std::string error = PwrHelpParseText(bytes, text);
  // The sections read before the error stay in the text and are still used.
  if (!error.empty()) problems.push_back(path + ": " + error);
  return text;
}

// A topic that is no page: its texts only.
PwrHelpTopic_t PlainTopic(const PwrHelpText_t& text, const FixedTopic_t& fixed, const std::string& folder,
                          std::vector<std::string>& problems) {
  // Parent -1 puts the topic at the top level of the contents.
  PwrHelpTopic_t topic{std::string(fixed.stem) + ".html", text.title, fixed.context, -1, {}, {}};
  topic.body = u"<h1>" + Escape(text.title) + u"</h1>\n";
  for (const auto& [key, section] : text.sections) {
    // Such a topic has no settings, so a section with another key would not be shown and is
    // reported.
    if (key != "intro" && key != "notes")
      problems.push_back(folder + "/" + fixed.stem + ".txt: unknown \"@ " + key + "\"");
  }
  const auto intro = text.sections.find("intro");
  if (intro == text.sections.end())
    problems.push_back(folder + "/" + fixed.stem + ".txt: no text \"@ intro\"");
  else
    topic.body += Markup(intro->second);
  const auto notes = text.sections.find("notes");
  if (notes != text.sections.end()) topic.body += u"<h2>Hinweise</h2>\n" + Markup(notes->second);
  return topic;
}

// The Variables page: every variable a block may name.
std::u16string AllVariables(Book& book) {
  // Brings the table back to the typical values before the whole catalogue is listed.
  book.PrepareSamples();
  return u"<h2>Alle Variablen</h2>\n" +
         VariableTable(book, std::vector<std::u16string>(book.catalogue.begin(), book.catalogue.end()));
}

// A section of lines "name text", in order, blank lines skipped.
std::vector<std::pair<std::u16string, std::u16string>> NamedLines(const std::u16string& section) {
  std::vector<std::pair<std::u16string, std::u16string>> lines;
  std::u16string_view rest(section);
  while (!rest.empty()) {
    const size_t end = std::min(rest.find(u'\n'), rest.size());
    const std::u16string line = Trim(std::u16string(rest.substr(0, end)));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.empty()) continue;
    // The first space alone parts name and text: "[X] 12 mm" gives "[X]" and "12 mm".
    const size_t blank = line.find(u' ');
    // Without a space the position is npos, so the name takes the whole line and the text is
    // empty; both callers report such a line.
    lines.emplace_back(line.substr(0, blank), blank == std::u16string::npos ? u"" : Trim(line.substr(blank)));
  }
  return lines;
}

// The typical values of the samples' text, each of a known variable.
Samples ReadSamples(const PwrHelpText_t& text, const Catalogue& catalogue, const std::string& file,
                    std::vector<std::string>& problems) {
  Samples samples;
  for (const auto& [key, section] : text.sections) {
    if (key != "values") problems.push_back(file + ": unknown \"@ " + key + "\"");
  }
  const auto values = text.sections.find("values");
  // A file without values gives no samples, and nothing is reported for that here.
  if (values == text.sections.end()) return samples;
  for (const auto& [name, value] : NamedLines(values->second)) {
    // The length must stay below TAB_TEXT_SIZE so that the value fits into a table entry with its
    // terminator when PrepareSamples copies it.
    if (!catalogue.count(name) || value.empty() || value.size() >= TAB_TEXT_SIZE) {
      problems.push_back(file + ": \"" + Narrow(name) + "\" is no variable with a value");
      continue;
    }
    samples.emplace_back(name, value);
  }
  return samples;
}

// The Variables page's own descriptions ("@ descriptions": a variable and its
// text a line), only of variables the catalogue describes not.
std::map<std::u16string, std::u16string> ReadDescriptions(const PwrHelpText_t& text, const Catalogue& catalogue,
                                                          const std::string& file, std::vector<std::string>& problems) {
  std::map<std::u16string, std::u16string> descriptions;
  const auto section = text.sections.find("descriptions");
  if (section == text.sections.end()) return descriptions;
  for (const auto& [name, description] : NamedLines(section->second)) {
    // Refuses three cases with one message: a name outside the catalogue, a line without text, and
    // a variable the catalogue already describes.
    if (!catalogue.count(name) || description.empty() || !CatalogueDescription(name).empty()) {
      problems.push_back(file + ": \"" + Narrow(name) + "\" describes no variable without a description");
      continue;
    }
    // Of two lines for one variable the later one stays.
    descriptions[name] = description;
  }
  return descriptions;
}

std::string Ascii(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 128) {
      out += static_cast<char>(c);
    } else {
      out += "&#" + std::to_string(static_cast<int>(c)) + ";";
    }
  }
  return out;
}

bool WriteAscii(const std::string& path, const std::u16string& text) {
  // Binary mode keeps "\n" as a single byte on Windows too.
  std::ofstream out(path, std::ios::binary);
  out << Ascii(text);
  // A path that cannot be opened leaves the stream in its failed state, so this reports that case
  // as well.
  return static_cast<bool>(out);
}

std::u16string SitemapEntry(const PwrHelpTopic_t& topic) {
  std::u16string entry =
      u"<li><object type=\"text/sitemap\"><param name=\"Name\" value=\"" + Escape(topic.title) + u"\">";
  // Context 0 means that the topic has no help number, and the entry goes without an ID.
  if (topic.context) entry += u"<param name=\"ID\" value=" + Number(topic.context) + u">";
  return entry + u"<param name=\"Local\" value=\"" + Wide(topic.file) + u"\"></object>\n";
}

// Writes the topics below one parent and calls itself with each one's position to fetch its
// children; -1 starts at the top level. It ends because PwrHelpBuildTopics puts a parent before
// its children. With a parent at position 5, the topics whose parent is 5 form the nested list
// after its entry.
std::u16string Contents(const std::vector<PwrHelpTopic_t>& topics, int32_t parent) {
  std::u16string out;
  for (size_t i = 0; i < topics.size(); ++i) {
    if (topics[i].parent != parent) continue;
    out += SitemapEntry(topics[i]);
    const std::u16string children = Contents(topics, static_cast<int32_t>(i));
    if (!children.empty()) out += u"<ul>\n" + children + u"</ul>\n";
  }
  return out;
}

}  // namespace

// Returns an empty string on success, else the reason. On an error the text keeps what was read up
// to that line.
std::string PwrHelpParseText(const std::string& utf8, PwrHelpText_t& text) {
  std::istringstream lines(utf8);
  std::string line;
  std::string key;
  bool titled = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!titled) {
      // rfind with position 0 tests the prefix alone. Even a blank line before the title is an
      // error.
      if (line.rfind("title:", 0) != 0) return "the first line is not \"title: ...\"";
      text.title = Trim(Wide(line.substr(6)));
      titled = true;
      continue;
    }
    if (line.rfind("@", 0) == 0) {
      std::string header = line.substr(1);
      std::u16string shortTitle;
      // "@ kind X | Short" gives the key "kind X" and the short title "Short"; without a bar the
      // whole rest of the line is the key.
      const size_t bar = header.find('|');
      if (bar != std::string::npos) {
        shortTitle = Trim(Wide(header.substr(bar + 1)));
        header.erase(bar);
      }
      key = Narrow(Trim(Wide(header)));
      if (key.empty()) return "a section without a key";
      if (text.sections.count(key)) return "the section \"@ " + key + "\" twice";
      // Creates the section even if no line follows, so a second one with the same key is refused
      // and an unused one can be reported.
      text.sections[key];
      if (!shortTitle.empty()) text.titles[key] = shortTitle;
      continue;
    }
    if (key.empty()) {
      // Blank lines between the title and the first section are allowed.
      if (Trim(Wide(line)).empty()) continue;
      return "text before the first section";
    }
    // getline drops the line end, so it is put back; blank lines inside a section stay, as Markup
    // separates paragraphs by them.
    text.sections[key] += Wide(line) + u"\n";
  }
  return titled ? "" : "no title";
}

std::vector<PwrHelpTopic_t> PwrHelpBuildTopics(CPWRPropertySheet& sheet, const std::string& textFolder,
                                               std::vector<std::string>& problems) {
  std::vector<PwrHelpTopic_t> topics;
  // The catalogue comes first, because the samples and descriptions read below are checked against
  // it.
  Book book{sheet, MakeCatalogue(sheet.Definition(), problems), {}, {}};
  book.samples = ReadSamples(ReadTopicText(textFolder, "samples", problems), book.catalogue,
                             textFolder + "/samples.txt", problems);
  for (const FixedTopic_t& fixed : kBeforePages) {
    topics.push_back(PlainTopic(ReadTopicText(textFolder, fixed.stem, problems), fixed, textFolder, problems));
  }
  std::vector<std::string> kindFiles;
  for (int32_t kind = 0; kind < PPCYCLES_KIND_COUNT; ++kind) {
    // Padded to two digits: kind 3 gives "cycle03.html", kind 12 "cycle12.html". The position in
    // the list is the kind.
    kindFiles.push_back("cycle" + std::string(kind < 10 ? "0" : "") + std::to_string(kind) + ".html");
  }
  const auto fileOf = [](const CPWRPage& page) {
    return std::find_if(std::begin(kPageFiles), std::end(kPageFiles),
                        [&](const FixedTopic_t& f) { return f.context == page.DialogId(); });
  };
  // The texts are read in a pass of their own before a topic is made: the descriptions in the text
  // of the Variables page are used by the tables of the other pages, wherever that page stands in
  // the sheet.
  std::vector<PwrHelpText_t> texts(sheet.Pages().size());
  for (size_t index = 0; index < sheet.Pages().size(); ++index) {
    const auto fixed = fileOf(*sheet.Pages()[index]);
    if (fixed != std::end(kPageFiles)) texts[index] = ReadTopicText(textFolder, fixed->stem, problems);
    if (sheet.Pages()[index] == &sheet.Variable()) {
      book.descriptions = ReadDescriptions(texts[index], book.catalogue, textFolder + "/variables.txt", problems);
    }
  }
  for (size_t index = 0; index < sheet.Pages().size(); ++index) {
    CPWRPage& page = *sheet.Pages()[index];
    const auto fixed = fileOf(page);
    if (fixed == std::end(kPageFiles)) {
      // The page's entry in texts stayed empty, and the page is left out of the book.
      problems.push_back("the page " + Narrow(page.Caption()) + " has no help file");
      continue;
    }
    const PwrHelpText_t& text = texts[index];
    const std::string file = std::string(fixed->stem) + ".html";
    PwrHelpTopic_t topic{file, text.title + u" (" + page.Caption() + u")", page.DialogId(), -1, {}, {}};
    topic.keywords.push_back(page.Caption());
    topic.keywords.push_back(text.title);
    if (auto* cycles = dynamic_cast<CPPCycles*>(&page)) {
      CyclesTopic maker(book, *cycles, text, textFolder + "/" + fixed->stem + ".txt", problems, kindFiles);
      topic.body = maker.Body(topic.keywords);
      topics.push_back(topic);
      // Taken right after the push, so it is the position of the Cycles topic, under which the
      // kinds are filed in the contents.
      const auto parent = static_cast<int32_t>(topics.size() - 1);
      for (int32_t kind = 0; kind < PPCYCLES_KIND_COUNT; ++kind) {
        // The title is filled in by KindBody below; context 0, as a kind has no dialog of its own.
        PwrHelpTopic_t kindTopic{kindFiles[kind], {}, 0, parent, {}, {}};
        std::vector<std::string> again;  // the kinds' gaps were found with the page
        CyclesTopic kindMaker(book, *cycles, text, file, again, kindFiles);
        kindTopic.body = kindMaker.KindBody(kind, kindTopic.title);
        kindTopic.keywords.push_back(Trim(cycles->CycleNames()[kind]));
        topics.push_back(kindTopic);
      }
      continue;
    }
    PageTopic maker(book, page, text, textFolder + "/" + fixed->stem + ".txt", problems);
    topic.body = maker.Body(topic.keywords);
    // Appended to the finished body, so the full list stands below the page's own sections.
    if (&page == &sheet.Variable()) topic.body += AllVariables(book);
    topics.push_back(topic);
  }
  for (const FixedTopic_t& fixed : kAfterPages) {
    topics.push_back(PlainTopic(ReadTopicText(textFolder, fixed.stem, problems), fixed, textFolder, problems));
  }
  return topics;
}

// Writes the topic files first, then contents, index and project. The first file that cannot be
// written ends the call with an error, and files written before it stay in the folder.
int PwrHelpWriteBook(const std::vector<PwrHelpTopic_t>& topics, const std::string& folder, const std::string& name) {
  std::u16string project =
      u"[OPTIONS]\nCompatibility=1.1 or later\nContents file=contents.hhc\nIndex file=index.hhk\n"
      u"Default topic=browser.html\nTitle=Postwright Hilfe\n\n[MAP]\n";
  std::u16string files = u"\n[FILES]\n";
  std::u16string index;
  for (const PwrHelpTopic_t& topic : topics) {
    const std::u16string page =
        u"<html><head><title>" + Escape(topic.title) + u"</title></head><body>\n" + topic.body + u"</body></html>\n";
    if (!WriteAscii(folder + "/" + topic.file, page)) ERR_RETURN(ERR_FILE_OPEN);
    // Gives lines such as "#define IDH_107 107", which tie a help number to its name; topics
    // without a number get none.
    if (topic.context) project += u"#define IDH_" + Number(topic.context) + u" " + Number(topic.context) + u"\n";
    files += Wide(topic.file) + u"\n";
    index += SitemapEntry(topic);
    // Starts with the title, which has its entry already, so an equal keyword does not make a
    // second one.
    std::set<std::u16string> seen{topic.title};
    for (const std::u16string& keyword : topic.keywords) {
      if (keyword.empty() || !seen.insert(keyword).second) continue;
      // The copy changes the name and drops the number but keeps the file, so further keywords
      // lead to the same topic and the ID stands in the index once per topic.
      PwrHelpTopic_t entry = topic;
      entry.title = keyword;
      entry.context = 0;
      index += SitemapEntry(entry);
    }
  }
  const std::u16string head = u"<html><body><ul>\n";
  const std::u16string tail = u"</ul></body></html>\n";
  if (!WriteAscii(folder + "/contents.hhc", head + Contents(topics, -1) + tail) ||
      !WriteAscii(folder + "/index.hhk", head + index + tail) ||
      !WriteAscii(folder + "/" + name + ".hhp", project + files)) {
    ERR_RETURN(ERR_FILE_OPEN);
  }
  return 0;
}
