#include "ppstartend.h"

CPPStartEnd::CPPStartEnd()
    : CPWRPage(u"Start/End", 160,
               {{u"STARTUP_ProgramCode", PAGEITEM_BLOCK}, {u"END_ProgramCode", PAGEITEM_BLOCK}}) {}
