// Block-format expansion: bracketed keywords of a block line replaced by the
// texts of post variables.
#pragma once

#include "tab.h"

// Splits source at its first token: the text from the last open character in
// front of the first close character that has an open character before it,
// brackets included. before, token and after are emptied first and must each
// hold the source's length plus the terminator. Returns 1 when a token was
// found; otherwise 0 with the whole source in before.
int PostSplitToken(const char16_t* source, char16_t open, char16_t close, char16_t* before, char16_t* token,
                   char16_t* after);

// Expands *text (a writable buffer of at least 2056 characters) in one pass
// from left to right: every "[...]" token naming a variable of the table is
// replaced by its StringValue, other tokens stay. Replacements are never
// rescanned; the result is cut at 2055 characters. An empty text or a null
// table leaves the buffer as it is, and so does a result equal to the text.
void PostExpandVariables(char16_t** text, POSTVARTABLE_t* table);
