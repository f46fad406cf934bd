/*
 * Looks up texts and bitmaps by number, first in the language table set by ResSetLibraryTable and
 * then, for strings, in a built-in map. All lookups in the language table go through FindEntry,
 * which reads the one shared pointer g_libraryTable. Dialog texts fall back on the text the caller
 * passes in, and bitmaps have no fallback here, so the caller gets false.
 */
#include "restable.h"

#include <map>

#include <wx/image.h>
#include <wx/mstream.h>

#include "textconv.h"
#include "wxtext.h"

namespace {

// Built-in German string table (the texts are the program's own).
const std::map<int32_t, std::u16string>& BuiltinStrings() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Each number may stand here once: the map keeps a single entry per key and would drop a
  // repeated one without notice.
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
      {129, u"Standard Bohren mit Verweilzeit ein"},
      {130, u"Standardbohrer"},
      {131, u"Tief "},
      {132, u"Spanbrechen "},
      {133, u"Senken "},
      {134, u"Gewinde (Rechts) "},
      {135, u"Gewinde (Links) "},
      {136, u"Schleppbohrung verweilen"},
      {137, u" Ausdrehen (Rückzug mit drehender Spindel), Verweilzeit aus "},
      {138, u"Keine Schleppbohrung im Orient an "},
      {139, u"Keine Schleppbohrung im Orient aus "},
      {140, u"Keine Verweilzeit der Schleppbohrung aus/Orient an "},
      {141, u"Keine Verweilzeit der Schleppbohrung aus/Orient an "},
      {142, u"Manuelles Verweilen in der Bohrung "},
      {143, u"Umgekehrte Bohrungsverweilzeit"},
      {144, u"Umgekehrte Bohrungsverweilzeit"},
      {145, u"Umgekehrte Bohrungsverweilzeit"},
      {146, u"Zyklus aus "},
      {147, u"Rechtsgewinde mit Ausgleichsfutter "},
      {148, u"Linksgewinde mit Ausgleichsfutter "},
      {162, u"Bekehrt?"},
      {400, u"Ben.def. Bohrzyklus 1"},
      {401, u"Ben.def. Bohrzyklus 2"},
      {402, u"Ben.def. Gewindezyklus 1"},
      {403, u"Ben.def. Gewindezyklus 2"},
      {404, u"Ben.def. Ausdrehzyklus 1"},
      {405, u"Ben.def. Ausdrehzyklus 2"},
      {406, u"Ben.def. Rückwärts-Ausdrehzyklus 1"},
      {407, u"Ben.def. Rückwärts-Ausdrehzyklus 2"},
      {416, u"Drehen Gewindezyklus Automatisch"},
      {417, u"Drehen Gewindezyklus Box Zyklus"},
      {418, u"Drehen Gewindezyklus Einzelner Block"},
      {419, u"Maschinensteuerung Zyklus 1"},
      {420, u"Maschinensteuerung Zyklus 2"},
      {421, u"Maschinensteuerung Zyklus 3"},
      {422, u"Maschinensteuerung Zyklus 4"},
      {661, u"Datei bearbeiten"},
      {662, u"Datei speichern"},
      {663, u"Speichern als Datei"},
      {664, u"Datei schließen"},
      {669, u"Benutzerdef. Bohrzyklus 3"},
      {670, u"Benutzerdef. Bohrzyklus 4"},
      {671, u"Benutzerdef. Gewindezyklus 3"},
      {672, u"Benutzerdef. Gewindezyklus 4"},
      {678, u"Peck Tap (im Uhrzeigersinn) "},
      {679, u"Peck-Tap (im Uhrzeigersinn) "},
      // Texts of the platform's data exchange checks.
      {0xF110, u"Bitte geben Sie eine ganze Zahl ein."},
      {0xF111, u"Bitte geben Sie eine ganze Zahl zwischen %1 und %2 ein."},
      {0xF113, u"Bitte geben Sie eine Zahl ein."},
      {0xF114, u"Bitte geben Sie eine Zahl zwischen %1 und %2 ein."},
      {0xF115, u"Bitte geben Sie nicht mehr als %1 Zeichen ein."},
  };
  return table;
}

// Borrowed, not copied or freed here: the table and the texts and data it points at must stay
// alive while it is set.
const LangResEntry_t* g_libraryTable = nullptr;

// Scans from the start and returns the first match on all three keys, so an earlier entry hides a
// later duplicate. The table must end with an entry of kind LANGRES_END, the sole thing that stops
// the loop.
const LangResEntry_t* FindEntry(int32_t kind, int32_t id, int32_t subId) {
  if (!g_libraryTable) return nullptr;
  for (const LangResEntry_t* entry = g_libraryTable; entry->kind != LANGRES_END; ++entry) {
    if (entry->kind == kind && entry->id == id && entry->subId == subId) return entry;
  }
  return nullptr;
}

}  // namespace

// An unknown number gives an empty text, which a caller cannot tell from an entry that is itself
// empty.
std::u16string ResBuiltinString(int32_t id) {
  const auto& table = BuiltinStrings();
  const auto found = table.find(id);
  return found == table.end() ? std::u16string() : found->second;
}

std::u16string ResLoadString(int32_t id) {
  const LangResEntry_t* entry = FindEntry(LANGRES_STRING, id, 0);
  // An entry whose text pointer is null counts as missing and falls back. An entry with an empty
  // text does not: it replaces the built-in one.
  if (entry && entry->text) return TextConvUtf8ToWide(entry->text);
  return ResBuiltinString(id);
}

std::u16string ResLoadDialogText(int32_t dialogId, int32_t controlId, const std::u16string& builtin) {
  // The control number serves as the sub-number, so control 5 of dialog 100 is found under id 100,
  // subId 5, while plain strings and bitmaps use subId 0.
  const LangResEntry_t* entry = FindEntry(LANGRES_DIALOG_TEXT, dialogId, controlId);
  if (entry && entry->text) return TextConvUtf8ToWide(entry->text);
  return builtin;
}

bool ResLoadBitmap(int32_t id, wxBitmap& bitmap) {
  const LangResEntry_t* entry = FindEntry(LANGRES_BITMAP, id, 0);
  if (!entry || !entry->data || entry->size == 0) return false;
  // The PNG handler is registered on first need; the check keeps later calls from adding another.
  // The toolkit's handler list takes ownership of the new object.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  // The stream reads the table's bytes in place, so they must stay valid until the image is
  // decoded.
  wxMemoryInputStream stream(entry->data, entry->size);
  wxImage image;
  if (!image.LoadFile(stream, wxBITMAP_TYPE_PNG)) return false;
  // Assigned after decoding has succeeded, so a missing entry or undecodable data leaves the
  // caller's bitmap as it was.
  bitmap = wxBitmap(image);
  return bitmap.IsOk();
}

// Nothing is cached, so the next lookup already uses the new table. Strings handed out before are
// copies and do not change; a display showing them must load them again.
void ResSetLibraryTable(const LangResEntry_t* table) { g_libraryTable = table; }
