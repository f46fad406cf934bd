#include "restable.h"

#include <map>

#include <wx/image.h>
#include <wx/mstream.h>

#include "textconv.h"
#include "wxtext.h"

namespace {

// Built-in German string table (the texts are the program's own).
const std::map<int32_t, std::u16string>& BuiltinStrings() {
  static const std::map<int32_t, std::u16string> table = {
      {102, u"Postwright   "},
      {103, u"Ausgabe Spm Dateiname"},
      {105, u"Schritt X Position"},
      {106, u"Versionsinformation"},
      {107, u"Dateiversion : "},
      {108, u"Postwright Version : "},
      {109, u"Kann Standardwerte nicht lesen"},
      {110, u"ist getrennt"},
      {114, u"Zugriff wurde verweigert."},
      {115, u"não encontrado."},
      {116, u"Eingabe Dateiname."},
      {117, u"  ist bereits vorhanden."},
      {118, u"Post-Prozessor Datei (*.spm)|*.spm||"},
      {119, u".spm"},
      {120, u"Lese Dateiname"},
      {121, u"spm"},
      {122, u"Speichern"},
      {123, u"Speichern unter..."},
      {124, u"Schließe"},
      {125, u"Daten wurden geändert.\nMöchten Sie beenden?"},
      {126, u"Schreibfehler!!"},
      {128, u"1000"},
      {162, u"Bekehrt?"},
      {661, u"Datei bearbeiten"},
      {662, u"Datei speichern"},
      {663, u"Speichern als Datei"},
      {664, u"Datei schließen"},
      // Texts of the platform's data exchange checks.
      {0xF110, u"Bitte geben Sie eine ganze Zahl ein."},
      {0xF111, u"Bitte geben Sie eine ganze Zahl zwischen %1 und %2 ein."},
      {0xF113, u"Bitte geben Sie eine Zahl ein."},
      {0xF114, u"Bitte geben Sie eine Zahl zwischen %1 und %2 ein."},
      {0xF115, u"Bitte geben Sie nicht mehr als %1 Zeichen ein."},
  };
  return table;
}

const LangResEntry_t* g_libraryTable = nullptr;

const LangResEntry_t* FindEntry(int32_t kind, int32_t id, int32_t subId) {
  if (!g_libraryTable) return nullptr;
  for (const LangResEntry_t* entry = g_libraryTable; entry->kind != LANGRES_END; ++entry) {
    if (entry->kind == kind && entry->id == id && entry->subId == subId) return entry;
  }
  return nullptr;
}

}  // namespace

std::u16string ResBuiltinString(int32_t id) {
  const auto& table = BuiltinStrings();
  const auto found = table.find(id);
  return found == table.end() ? std::u16string() : found->second;
}

std::u16string ResLoadString(int32_t id) {
  const LangResEntry_t* entry = FindEntry(LANGRES_STRING, id, 0);
  if (entry && entry->text) return TextConvUtf8ToWide(entry->text);
  return ResBuiltinString(id);
}

std::u16string ResLoadDialogText(int32_t dialogId, int32_t controlId, const std::u16string& builtin) {
  const LangResEntry_t* entry = FindEntry(LANGRES_DIALOG_TEXT, dialogId, controlId);
  if (entry && entry->text) return TextConvUtf8ToWide(entry->text);
  return builtin;
}

bool ResLoadBitmap(int32_t id, wxBitmap& bitmap) {
  const LangResEntry_t* entry = FindEntry(LANGRES_BITMAP, id, 0);
  if (!entry || !entry->data || entry->size == 0) return false;
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  wxMemoryInputStream stream(entry->data, entry->size);
  wxImage image;
  if (!image.LoadFile(stream, wxBITMAP_TYPE_PNG)) return false;
  bitmap = wxBitmap(image);
  return bitmap.IsOk();
}

void ResSetLibraryTable(const LangResEntry_t* table) { g_libraryTable = table; }
