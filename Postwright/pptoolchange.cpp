#include "pptoolchange.h"

CPPToolChange::CPPToolChange()
    : CPWRPage(u"Tool Change", 112,
               {{u"TOOLCHANGE_Macro", PAGEITEM_BLOCK}, {u"TOOLCHANGE_FirstMacro", PAGEITEM_BLOCK},
                {u"TOOLCHANGE_Use2DigitFormat", PAGEITEM_FLAG},
                {u"TOOLCHANGE_OutputToolListAsComments", PAGEITEM_FLAG}}) {}
