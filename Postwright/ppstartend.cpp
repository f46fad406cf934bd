/*
 * Builds a page of two macro edits, one above the other in one group box.
 */
#include "ppstartend.h"

CPPStartEnd::CPPStartEnd() : CPWRPage(u"Start/End", 160) {
  SetControls({
      PageLayout(PAGECTL_COLUMN),
      PageLayout(PAGECTL_GROUP, u"Programm Start/Ende"),
      PageBlock(1132, u"Start Code :", u"STARTUP_ProgramCode", 10),
      PageBlock(1002, u"Ende Code :", u"END_ProgramCode", 10),
  });
}
