// Writes the help book's files from the pages and the hand-written texts:
//   pwrhelpgen <text folder> <output folder> <book name>
// Every gap between the pages and the texts is listed and fails the run, so
// that help and pages cannot drift apart.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pwr.h"
#include "pwrhelpbook.h"
#include "pwrpropertysheet.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <text folder> <output folder> <book name>\n", argv[0]);
    return 2;
  }
  // The pages as the editor opens them on the factory definition.
  CPWRPropertySheet sheet(u"help");
  sheet.AddPages();
  if (!sheet.Definition() || PwrSetDefaults(sheet.Definition()) < 0 || sheet.DefinitionToPages() < 0 ||
      sheet.PagesToDefinition() < 0) {
    std::fprintf(stderr, "%s: the factory definition cannot be made\n", argv[0]);
    return 1;
  }
  std::vector<std::string> problems;
  const std::vector<PwrHelpTopic_t> topics = PwrHelpBuildTopics(sheet, argv[1], problems);
  for (const std::string& problem : problems) std::fprintf(stderr, "help: %s\n", problem.c_str());
  if (!problems.empty()) return 1;
  std::error_code error;
  std::filesystem::create_directories(argv[2], error);
  if (PwrHelpWriteBook(topics, argv[2], argv[3]) < 0) {
    std::fprintf(stderr, "%s: cannot write into %s\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}
