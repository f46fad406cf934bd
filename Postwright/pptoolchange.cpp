#include "pptoolchange.h"

namespace {

// The tool change macro does nothing when it gets the focus: a selection stays.
PageControl_t ToolChangeMacro() {
  PageControl_t block = PageBlock(1088, u"Werkzeugwechsel Makro", u"TOOLCHANGE_Macro", 8);
  block.flags |= PAGEFLAG_KEEP_SELECTION;
  return block;
}

}  // namespace

CPPToolChange::CPPToolChange() : CPWRPage(u"Tool Change", 112) {
  // The two boxes store 1 only when checked.
  SetControls({
      PageLayout(PAGECTL_COLUMN),
      PageCheck(1174, u"2 Zeichen Format für Werkzeugnummer und Register verwenden", u"TOOLCHANGE_Use2DigitFormat",
                PAGEFLAG_FLAG),
      PageCheck(1175, u"Ausgabe Werkzeugliste als Kommentar beim Start des Programms",
                u"TOOLCHANGE_OutputToolListAsComments", PAGEFLAG_FLAG),
      PageBlock(1089, u"Makro für das zuerst geladene Werkzeug", u"TOOLCHANGE_FirstMacro", 8),
      ToolChangeMacro(),
  });
}
