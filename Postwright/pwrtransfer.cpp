/*
 * Copies values between the items of a page and the fields of a POSTDEF_t record, in either
 * direction. An item names its field as SECTION_Key; PwrTransferField looks that name up and
 * accepts the field only if its kind suits the item. ForEachField walks a page's items with that
 * lookup and hands each match to StoreItem or LoadItem, which switch on the item's kind. Items
 * without a suitable field are passed over silently, so a misspelt name shows up as a value that
 * is never copied.
 */
#include "pwrtransfer.h"

#include <algorithm>
#include <unordered_map>

#include "array.h"
#include "error.h"
#include "pwr.h"
#include "pwrfields.h"

namespace {

// Several field kinds can back a text item, while flags share the integer kind. StoreItem and
// LoadItem choose the accessor by the item's kind alone, so a pair let through here must fit that
// accessor.
bool Compatible(PageItemKind item, PWRKIND_t field) {
  switch (item) {
    case PAGEITEM_TEXT: return field == PWR_KIND_TEXT || field == PWR_KIND_EXT || field == PWR_KIND_JOINED;
    case PAGEITEM_CHAR: return field == PWR_KIND_CHAR;
    case PAGEITEM_INT:
    case PAGEITEM_FLAG: return field == PWR_KIND_INT;
    case PAGEITEM_REAL: return field == PWR_KIND_REAL;
    case PAGEITEM_BLOCK: return field == PWR_KIND_LIST;
  }
  return false;
}

// Characters a text field holds besides its terminator.
size_t TextCapacity(PWRKIND_t kind) {
  switch (kind) {
    case PWR_KIND_EXT: return PWR_EXT_SIZE - 1;
    case PWR_KIND_CHAR: return PWR_CHAR_SIZE - 1;
    default: return PWR_TEXT_SIZE - 1;
  }
}

void StoreText(char16_t* field, size_t capacity, const std::u16string& text) {
  // Longer text is cut to the capacity. The field needs room for capacity + 1 characters, as the
  // terminator goes behind the text.
  const size_t length = std::min(text.size(), capacity);
  std::copy_n(text.data(), length, field);
  field[length] = u'\0';
}

}  // namespace

const PWRFIELD_t* PwrTransferFieldByName(std::u16string_view name) {
  // Fields by their full name SECTION_Key, as the pages name them.
  static const std::unordered_map<std::u16string, const PWRFIELD_t*> byName = [] {
    std::unordered_map<std::u16string, const PWRFIELD_t*> map;
    int count = 0;
    const PWRFIELD_t* table = PwrFieldTable(&count);
    for (int i = 0; i < count; ++i) {
      const PWRFIELD_t& field = table[i];
      // Entries without a key have no full name, and legacy ones are left out, so no page item can
      // reach them.
      if (!field.key || (field.flags & PWR_FLAG_LEGACY)) continue;
      // emplace keeps the first entry if a name occurs twice. The map stores pointers into the
      // table, which must therefore stay in place.
      map.emplace(std::u16string(PwrSectionTable()[field.section].name) + u"_" + field.key, &field);
    }
    return map;
  }();
  const auto found = byName.find(std::u16string(name));
  return found == byName.end() ? nullptr : found->second;
}

const PWRFIELD_t* PwrTransferField(const PageItem_t& item) {
  const PWRFIELD_t* field = PwrTransferFieldByName(item.field);
  return field && Compatible(item.kind, field->kind) ? field : nullptr;
}

namespace {

// Calls fn(item, field, value) for every item of the page that names a field;
// stops at the first negative result and returns it.
template <class Fn>
int ForEachField(CPWRPage& page, Fn fn) {
  for (size_t i = 0; i < page.Items().size(); ++i) {
    const PageItem_t& item = page.Items()[i];
    const PWRFIELD_t* field = PwrTransferField(item);
    if (!field) continue;
    const int result = fn(item, *field, page.Value(i));
    // Items already copied before the failure stay copied.
    if (result < 0) return result;
  }
  return 0;
}

int StoreItem(const PageItem_t& item, const PWRFIELD_t& field, PageValue_t& value, POSTDEF_t* definition) {
  switch (item.kind) {
    case PAGEITEM_TEXT:
      // The prefix letter's member is shortened with the field.
      if (std::u16string_view(item.field) == u"GENERAL_PrefixLetter" && value.text.size() > TextCapacity(field.kind)) {
        value.text.resize(TextCapacity(field.kind));
      }
      StoreText(PwrFieldText(definition, field), TextCapacity(field.kind), value.text);
      break;
    // A capacity of 1 stores the first character and the terminator; empty text stores the
    // terminator alone.
    case PAGEITEM_CHAR: StoreText(PwrFieldText(definition, field), 1, value.text); break;
    case PAGEITEM_INT: *PwrFieldInt(definition, field) = value.integer; break;
    // Only 1 counts as set here, while LoadItem takes anything but 0 as set: a record value of 2
    // loads as 1 and is stored back as 1.
    case PAGEITEM_FLAG: *PwrFieldInt(definition, field) = value.integer == 1 ? 1 : 0; break;
    case PAGEITEM_REAL: *PwrFieldReal(definition, field) = value.real; break;
    case PAGEITEM_BLOCK: {
      // The whole block, CR LF pairs inside, is the list's only line.
      PTRARRAY_t* list = *PwrFieldList(definition, field);
      if (!list) break;
      // The text is added behind lines the list already holds; nothing here empties the list
      // first.
      const int result = PwrListAppendCopy(list, value.text.c_str(), static_cast<int>(value.text.size()));
      if (result < 0) ERR_RETURN(ERR_OUT_OF_MEMORY);
      break;
    }
  }
  return 0;
}

int LoadItem(const PageItem_t& item, const PWRFIELD_t& field, PageValue_t& value, POSTDEF_t* record) {
  switch (item.kind) {
    case PAGEITEM_TEXT:
    case PAGEITEM_CHAR: value.text = PwrFieldText(record, field); break;
    case PAGEITEM_INT: value.integer = *PwrFieldInt(record, field); break;
    case PAGEITEM_FLAG: value.integer = *PwrFieldInt(record, field) != 0 ? 1 : 0; break;
    case PAGEITEM_REAL: value.real = *PwrFieldReal(record, field); break;
    case PAGEITEM_BLOCK: {
      const PTRARRAY_t* list = *PwrFieldList(record, field);
      const int32_t count = PtrArrayGetCount(list);
      for (int32_t line = 0; line < count; ++line) {
        const auto* text = static_cast<const char16_t*>(list->items[line]);
        // An empty slot adds no blank line. The lines G0 and G1 become G0 CR LF G1 CR LF, so the
        // last line ends in a break too.
        if (!text) continue;
        value.text += text;
        value.text += u"\r\n";
      }
      break;
    }
  }
  return 0;
}

}  // namespace

int PwrTransferPageToDefinition(CPWRPage& page, POSTDEF_t* definition) {
  return ForEachField(page, [definition](const PageItem_t& item, const PWRFIELD_t& field, PageValue_t& value) {
    return StoreItem(item, field, value, definition);
  });
}

void PwrTransferDefinitionToPage(const POSTDEF_t* definition, CPWRPage& page) {
  // The field accessors are used on a non-const record; LoadItem only reads through them.
  auto* record = const_cast<POSTDEF_t*>(definition);
  ForEachField(page, [record](const PageItem_t& item, const PWRFIELD_t& field, PageValue_t& value) {
    return LoadItem(item, field, value, record);
  });
}
