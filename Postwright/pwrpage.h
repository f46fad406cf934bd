// The definition pages as models: each page holds copies of the definition
// fields it shows, one value per item, whether or not its window exists.
// The sheet moves the values between the pages and the record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How a page member is kept and copied.
enum PageItemKind : int32_t {
  PAGEITEM_TEXT,   // wide text into a text field (cut at the field's size)
  PAGEITEM_CHAR,   // wide text; its first character into a one-character field
  PAGEITEM_INT,    // 32-bit integer
  PAGEITEM_REAL,   // double
  PAGEITEM_FLOAT,  // float member widened into a double field
  PAGEITEM_FLAG,   // integer; the field is 1 only when the member is exactly 1
  PAGEITEM_BLOCK,  // wide text, lines separated by CR LF, into a line list
};

struct PageItem_t {
  const char16_t* field;  // SECTION_Key of the record field
  PageItemKind kind;
};

struct PageValue_t {
  std::u16string text;
  int32_t integer = 0;
  double real = 0.0;
  float realFloat = 0.0f;
};

class CPWRPage {
 public:
  CPWRPage(const char16_t* caption, int32_t dialogId, std::vector<PageItem_t> items);
  virtual ~CPWRPage() = default;

  const std::u16string& Caption() const { return m_strCaption; }
  int32_t DialogId() const { return m_nDialogId; }
  const std::vector<PageItem_t>& Items() const { return m_aItems; }
  // The value of an item by index, or by field name (null when the page has no such item).
  PageValue_t& Value(size_t index) { return m_aValues[index]; }
  PageValue_t* Find(const std::u16string& field);

 private:
  std::u16string m_strCaption;
  int32_t m_nDialogId;
  std::vector<PageItem_t> m_aItems;
  std::vector<PageValue_t> m_aValues;
};

// The pages without a module of their own.
class CPPGeneral : public CPWRPage { public: CPPGeneral(); };
class CPPMotion : public CPWRPage { public: CPPMotion(); };
class CPPCircle : public CPWRPage { public: CPPCircle(); };
class CPPFeedRate : public CPWRPage { public: CPPFeedRate(); };
class CPPVariable : public CPWRPage { public: CPPVariable(); };
class CPP4AxisMotion : public CPWRPage { public: CPP4AxisMotion(); };
class CPPHelixSpiral : public CPWRPage { public: CPPHelixSpiral(); };
