// The help book, in German: a topic for every page of the sheet and every
// cycle kind, beside the topics of the post file browser, of a start with a
// file and of the variable list. What the editor knows is generated from the
// tables that drive the pages and from the variable catalogue (the settings
// as the pages show them with their limits and factory values, the variables
// with their descriptions and sample values, the output examples as the
// pages make them), so that help and pages cannot drift apart; the
// explanations are written by hand in the book's text files.
//
// A text file holds one topic, UTF-8: a first line "title: ..." and then
// sections, each begun by a line "@ key" (or "@ key | short title"):
// - "@ intro": what the page is for;
// - "@ SECTION_Key": what a setting changes in the NC output, for every
//   field a control of the page edits; "@ list<id>" for a list control;
// - "@ example SECTION_Key": a block format shown with its output, where no
//   "Standard" button gives one;
// - "@ variables": further variables the page offers, by name;
// - "@ output": an example of the NC output of a page without blocks;
// - "@ notes": hints shown at the end;
// - in the Cycles page's file, "@ kind SECTION_Key | short title" for each
//   cycle kind (by its code field) and "@ example" for its block;
// - in the Variables page's file, "@ descriptions": a variable and its text
//   a line, for variables the catalogue describes not.
// samples.txt ("@ values": a variable and its value a line) gives typical
// toolpath values for the examples.
// Text: paragraphs are separated by blank lines, lines beginning with "- "
// are list items and `...` is code.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CPWRPropertySheet;

// A topic's hand-written texts.
struct PwrHelpText_t {
  std::u16string title;
  std::map<std::string, std::u16string> sections;  // by key
  std::map<std::string, std::u16string> titles;    // short titles by key
};

// Reads one topic's text; an empty string, or what is wrong with the file.
std::string PwrHelpParseText(const std::string& utf8, PwrHelpText_t& text);

struct PwrHelpTopic_t {
  std::string file;                      // "feedrate.html"
  std::u16string title;                  // in the contents and the page's heading
  int32_t context = 0;                   // dialog number that opens it (0: none)
  int32_t parent = -1;                   // the topic it stands under in the contents
  std::u16string body;                   // HTML
  std::vector<std::u16string> keywords;  // index entries besides the title
};

// The topics in contents order, built from a sheet whose pages hold the
// factory definition (its record and sample table serve as scratch) and from
// the text files in `textFolder`. Every gap
// between pages and texts (a setting without explanation, an explanation of
// nothing, an unknown variable, a missing file) goes into `problems`.
std::vector<PwrHelpTopic_t> PwrHelpBuildTopics(CPWRPropertySheet& sheet, const std::string& textFolder,
                                               std::vector<std::string>& problems);

// Writes the topics' pages, the contents, the index and the project file
// (name.hhp, whose [MAP] gives the dialog numbers) into `folder`, in ASCII
// with every other character as an HTML entity. 0, or -8 when a file
// cannot be written.
[[nodiscard]] int PwrHelpWriteBook(const std::vector<PwrHelpTopic_t>& topics, const std::string& folder,
                                   const std::string& name);
