#include "pwr.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "array.h"
#include "error.h"
#include "pwrfields.h"

namespace {

// A list field of the record that owns a list (legacy keys only point at
// lists owned by another field).
bool IsOwnedList(const PWRFIELD_t& field) { return field.kind == PWR_KIND_LIST && !(field.flags & PWR_FLAG_LEGACY); }

template <typename Visit>
void ForEachList(POSTDEF_t* postDef, Visit visit) {
  int fieldCount = 0;
  const PWRFIELD_t* fields = PwrFieldTable(&fieldCount);
  for (int i = 0; i < fieldCount; ++i) {
    if (IsOwnedList(fields[i])) visit(PwrFieldList(postDef, fields[i]));
  }
}

// Every empty line of every list is this one terminator: a block of empty
// lines then costs a pointer a line. Nothing writes into a line of a list
// (the writer's trimming leaves an empty one alone).
char16_t g_emptyLine[1] = {u'\0'};

void FreeLine(void* line) {
  if (line != g_emptyLine) std::free(line);
}

void FreeLines(PTRARRAY_t* list) {
  for (int32_t i = 0; i < list->count; ++i) {
    FreeLine(list->items[i]);
    list->items[i] = nullptr;
  }
}

// A full list grows by half its capacity (at least its growth step), so that
// appending n lines moves O(n) pointers and leaves at most a third unused.
int32_t GrowForOneLine(PTRARRAY_t* list) {
  if (list->items == nullptr || list->count < list->capacity) return 0;
  const int64_t step = std::max<int64_t>(list->capacity / 2, list->growBy >= 1 ? list->growBy : 1);
  const int64_t wanted = std::min<int64_t>(static_cast<int64_t>(list->capacity) + step, INT32_MAX);
  if (wanted <= list->capacity) return 0;  // full at the largest size: the append reports it
  ERR_PASS(PtrArrayReserve(list, static_cast<int32_t>(wanted)));
  return 0;
}

void CopyText(char16_t* destination, const char16_t* source, int limit) {
  int length = 0;
  if (source != nullptr) {
    while (length < limit && source[length] != 0) {
      destination[length] = source[length];
      ++length;
    }
  }
  destination[length] = 0;
}

void SetFieldDefault(POSTDEF_t* postDef, const PWRFIELD_t& field) {
  switch (field.kind) {
    case PWR_KIND_TEXT:
    case PWR_KIND_CHAR:
    case PWR_KIND_EXT:
    case PWR_KIND_JOINED:
      CopyText(PwrFieldText(postDef, field), field.textDefault, PwrFieldTextLimit(field.kind));
      break;
    case PWR_KIND_INT: *PwrFieldInt(postDef, field) = static_cast<int32_t>(field.numberDefault); break;
    case PWR_KIND_REAL: *PwrFieldReal(postDef, field) = field.numberDefault; break;
    case PWR_KIND_LIST: break;
  }
}

// Joins the texts into buffer, cut to one text's capacity; returns the length.
int JoinText(char16_t (&buffer)[PWR_TEXT_SIZE], std::initializer_list<const char16_t*> parts) {
  int length = 0;
  for (const char16_t* part : parts) {
    for (; *part != 0 && length < PWR_TEXT_SIZE - 1; ++part) buffer[length++] = *part;
  }
  buffer[length] = 0;
  return length;
}

// Replaces a list's lines by its computed factory line.
int SetComputedLine(PTRARRAY_t* list, std::initializer_list<const char16_t*> parts) {
  if (list == nullptr) return 0;
  PwrListClear(list);
  char16_t line[PWR_TEXT_SIZE];
  const int length = JoinText(line, parts);
  ERR_PASS(PwrListAppendCopy(list, line, length));
  return 0;
}

}  // namespace

int PwrListAppendCopy(PTRARRAY_t* list, const char16_t* text, int length) {
  if (list == nullptr || length < 0 || (text == nullptr && length > 0)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(GrowForOneLine(list));
  char16_t* line = g_emptyLine;
  if (length > 0) {
    line = static_cast<char16_t*>(std::calloc(static_cast<size_t>(length) + 1, sizeof(char16_t)));
    if (line == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
    std::memcpy(line, text, static_cast<size_t>(length) * sizeof(char16_t));
  }
  const int result = PtrArrayAppend(line, list);
  if (result < 0) {
    FreeLine(line);
    ERR_RETURN(result);
  }
  return 0;
}

void PwrListClear(PTRARRAY_t* list) {
  if (list == nullptr) return;
  FreeLines(list);
  PtrArrayClear(list);
}

int PwrCreate(POSTDEF_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* postDef = static_cast<POSTDEF_t*>(std::calloc(1, sizeof(POSTDEF_t)));
  if (postDef == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  int result = 0;
  ForEachList(postDef, [&](PTRARRAY_t** list) {
    if (result == 0) result = PtrArrayCreate(PWR_LIST_CAPACITY, PWR_LIST_GROWBY, list);
  });
  if (result < 0) {
    ErrorReport(result, __FILE__, __LINE__);
    PwrFree(&postDef);
    return result;
  }
  *out = postDef;
  return 0;
}

int PwrClearLists(POSTDEF_t* postDef) {
  if (postDef == nullptr) return 0;
  ForEachList(postDef, [](PTRARRAY_t** list) { PwrListClear(*list); });
  return 0;
}

int PwrFree(POSTDEF_t** postDef) {
  if (postDef == nullptr || *postDef == nullptr) return 0;
  ForEachList(*postDef, [](PTRARRAY_t** list) {
    if (*list == nullptr) return;
    FreeLines(*list);
    PtrArrayFree(*list);
    *list = nullptr;
  });
  std::free(*postDef);
  *postDef = nullptr;
  return 0;
}

int PwrCompactMacroLists(POSTDEF_t* postDef) {
  if (postDef == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  PTRARRAY_t** lists[] = {&postDef->END_ProgramCode,
                          &postDef->TOOLCHANGE_Macro,
                          &postDef->TOOLCHANGE_FirstMacro,
                          &postDef->STARTUP_ProgramCode,
                          &postDef->CUTMOTIONSTARTUP_CutMotionCode,
                          &postDef->CUTMOTIONEND_CutMotionCode};
  for (PTRARRAY_t** list : lists) {
    if (*list == nullptr || (*list)->count == 0) continue;
    PTRARRAY_t* compact = nullptr;
    ERR_PASS(PtrArrayCreate((*list)->count, PWR_LIST_GROWBY, &compact));
    // The lines move over as they are; the old list keeps them until the new
    // one holds all, so a failure loses nothing.
    for (int32_t i = 0; i < (*list)->count; ++i) {
      const int result = PtrArrayAppend((*list)->items[i], compact);
      if (result < 0) {
        PtrArrayFree(compact);
        ERR_RETURN(result);
      }
    }
    PtrArrayFree(*list);
    *list = compact;
  }
  return 0;
}

int PwrSetDefaults(POSTDEF_t* postDef) {
  if (postDef == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int fieldCount = 0;
  const PWRFIELD_t* fields = PwrFieldTable(&fieldCount);
  for (int i = 0; i < fieldCount; ++i) {
    if (!(fields[i].flags & PWR_FLAG_NO_DEFAULT)) SetFieldDefault(postDef, fields[i]);
  }
  JoinText(postDef->_3PEXTRUSION_Block, {postDef->_3PEXTRUSION_Code, u"[EXTRUSION]"});

  int result =
      SetComputedLine(postDef->SPINDLE_Block, {postDef->SPINDLE_BlockPrefix, postDef->SPINDLE_Code, u"[SPINDLE_SPD]",
                                               u"[SPINDLE_ARC]", postDef->SPINDLE_BlockPostfix});
  const int feedResult = SetComputedLine(
      postDef->FEEDRATE_Block,
      {postDef->FEEDRATE_BlockPrefix, postDef->FEEDRATE_Code, u"[FEEDRATE]", postDef->FEEDRATE_BlockPostfix});
  if (result == 0) result = feedResult;
  if (result < 0) ERR_RETURN(result);
  return 0;
}
