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
      {151, u"Variablenname"},
      {152, u"Wert"},
      {162, u"Bekehrt?"},
      {164, u"Schritt Y Position"},
      {165, u"Schritt Z Position"},
      {166, u"Schritt Start Tiefe"},
      {167, u"Nächster Werkzeug Name"},
      {168, u"Start X WKS"},
      {169, u"Start Y WKS"},
      {170, u"Start Z WKS"},
      {171, u"Aktuelles X WKS"},
      {172, u"Aktuelles Y WKS"},
      {173, u"Aktuelles Z WKS"},
      {174, u"Nächstes X WKS"},
      {175, u"Nächstes Y WKS"},
      {176, u"Nächstes Z WKS"},
      {177, u"Nächstes X WKS (Nicht Modal)"},
      {178, u"Nächstes Y WKS (Nicht Modal)"},
      {179, u"Nächstes Z WKS (Nicht Modal)"},
      {180, u"Nächstes X WKS (Absoluter Wert)"},
      {181, u"NNächstes Y WKS (Absoluter Wert)"},
      {182, u"Nächstes Z WKS (Absoluter Wert)"},
      {183, u"Kühlmitteleinsatz-Code"},
      {184, u"Werkzeugweg-Minimalwert Z"},
      {185, u"Maximaler Z-Wert des Werkzeugweges"},
      {186, u"Arbeitsverrechnungscode"},
      {187, u"Einrichtung CSYS Herkunft X"},
      {188, u"Einrichtung CSYS Herkunft Y"},
      {189, u"Einrichtung CSYS Herkunft Z"},
      {190, u"Einrichtung CSYS X-Achse X"},
      {191, u"Einrichtung CSYS X-Achse Y"},
      {192, u"Einrichtung CSYS X-Achse Z"},
      {193, u"Einrichtung CSYS Y-Achse X"},
      {194, u"Einrichtung CSYS Y-Achse Y"},
      {195, u"Einrichtung CSYS Y-Achse Z"},
      {196, u"Einrichtung CSYS Z-Achse X"},
      {197, u"Einrichtung CSYS Z-Achse Y"},
      {198, u"Einrichtung CSYS Z-Achse Z"},
      {199, u"Einrichtung Name"},
      {200, u"Kühlmittel aus Code"},
      {201, u"Z-Wert für Zyklen"},
      {202, u"Schnittbewegung Startblock"},
      {203, u"Schnittbewegung Endblock"},
      {204, u"Programm Startblock"},
      {205, u"Programmende-Block"},
      {206, u"Roll-Winkel"},
      {207, u"Neigungswinkel"},
      {208, u"Gierwinkel"},
      {209, u"Werkzeugweg Minimalwert X"},
      {210, u"Werkzeugweg Minimalwert Y"},
      {211, u"Werkzeugweg Maximalwert X"},
      {212, u"Maximaler Y-Wert des Werkzeugwegs"},
      {213, u"Current Machine Definition"},
      {214, u"Alternative Angle"},
      {215, u"Rotation Alternative Angle of Secondary Axis"},
      {216, u"MOp Toolpath Minimum Z Value"},
      {217, u"MOp Toolpath Maximum Z Value"},
      {502, u"Das Trennzeichen zwischen Werten."},
      {503, u"Kommentar."},
      {504, u"Der Prefix Buchstabe von Sequenznummern."},
      {505, u"Sequenznummer"},
      {506, u"Ausgabeeinheitenkode."},
      {507, u"Ausgabemoduskode."},
      {508, u"Start Position X"},
      {509, u"Start Position Y"},
      {510, u"Start Position Z"},
      {511, u"Das Zeichen für den Programmstart."},
      {512, u"Blockendezeichen."},
      {513, u"Das Blockendezeichen."},
      {514, u"Vorschub (Blockformat)"},
      {515, u"Vorschubkode"},
      {516, u"Vorschub (nur Wert)"},
      {517, u"Vorschub Code (Lineare Einheiten pro Minute/Umdrehung)"},
      {518, u"Spindel (Block Format)"},
      {519, u"Spindelkode"},
      {520, u"Spindel Drehzahl"},
      {521, u"Spindel Richtung"},
      {522, u"Konstante Rotationale Geschwindigkeit / Konstante Oberflächengeschwindigkeit"},
      {523, u"Spindeldrehzahl Maximum"},
      {524, u"G Kode (Eilgang,Linear,Kreis,Zyklus Kode)"},
      {525, u"Lineare Bewegung Kode"},
      {526, u"Eilgang Bewegungskode"},
      {527, u"IPM für Zyklen."},
      {528, u"IPR für Gewindezyklus."},
      {529, u"TPI für Gewindezyklus."},
      {530, u"1/TPI für Gewindezyklus."},
      {531, u"Skalierte Verweilzeit für Zyklen.(Verweilzeit * Skalierungsfaktor)"},
      {532, u"Verweilzeitwert für Zyklen"},
      {533, u"Orientierung für Zyklen"},
      {534, u"Inkremental für Tiefe oder Spanbrechen."},
      {535, u"Freifahrtabstand für Zyklen."},
      {536, u"Bohrtiefe für Zyklen."},
      {537, u"Bohrtiefe für Senken"},
      {538, u"Tiefe+Freif. für Senken"},
      {539, u"Freifahrabstand + Tiefe für Zyklen"},
      {540, u"-(Freifahrabst. + Tiefe) für Zyklen."},
      {541, u"Z + Freifahrtabstand für Zyklen"},
      {542, u"Z + Freifahrtabstand für Zyklen."},
      {543, u"Z - Tiefe für Zyklen."},
      {544, u"Z + Tiefe + Freifahrabstand für Zyklen."},
      {545, u"Freifahrtabstand  + Inkremental für Tiefloch oder Spanbrechen."},
      {546, u"Anzahl Schritte für Tiefloch-/Ausspan-Zyklus"},
      {547, u"Erste Werkzeugnummer"},
      {548, u"Vorherige Werkzeugnummer."},
      {549, u"Vorheriges WKZ Schneidenanzahl"},
      {550, u"Vorheriges Werkzeug Korekturregister"},
      {551, u"Vorheriges Werkzeug SchneidKomp Register"},
      {552, u"Vorheriges WKZ Z-Offset"},
      {553, u"Werkzeug-Nr."},
      {554, u"Werkzeug - Ø"},
      {555, u"Werkzeugradius"},
      {556, u"Werkzeuglänge"},
      {557, u"WKZ Anzahl von Schneiden"},
      {558, u"WKZ Korekturregister"},
      {559, u"CutComm Register"},
      {560, u"Werkzeug Z-Offset"},
      {561, u"Nächste Werkzeugnummer"},
      {562, u"Start X-Position"},
      {563, u"Start Y-Position"},
      {564, u"Start Z-Position"},
      {565, u"Aktuelle X-Position"},
      {566, u"Aktuelle Y-Position"},
      {567, u"Aktuelle Z-Position"},
      {568, u"Nächste X-Position (Modal)"},
      {569, u"Nächste Y-Position (Modal)"},
      {570, u"Nächste Z-Position (Modal)"},
      {571, u"Nächste X-Position (Nicht Modal)"},
      {572, u"Nächste Y-Position (Nicht Modal)"},
      {573, u"Nächste Z-Position (Nicht Modal)"},
      {574, u"Kreis Ebenen Kode"},
      {575, u"Nächster I-Wert (Modal)"},
      {576, u"Nächster J-Wert (Modal)"},
      {577, u"Nächster K-Wert (Modal)"},
      {578, u"Nächster R Wert (Modal)"},
      {579, u"Post Prozessor Dateiname"},
      {580, u"Post Dateiname (Einschließlich Pfad)"},
      {583, u"Tolvanex Bauteildatei Name"},
      {584, u"Tolvanex Bauteildateiname  (Einschließlich Pfad)"},
      {585, u"B-Op. Name"},
      {586, u"Drehachse"},
      {587, u"Drehmodus"},
      {588, u"Winkel"},
      {589, u"Drehrichtung"},
      {590, u"Drehvorschub"},
      {591, u"Bogenzentrum X-Koordinate"},
      {592, u"Bogenzentrum Y-Koordinate"},
      {593, u"Bogenzentrum Z-Koordinate"},
      {594, u"Neben Rotationsachse "},
      {595, u"Rotationswinkel der Nebenachse"},
      {596, u"Rotationsrichtung der Nebenachse"},
      {600, u"Bauteilname"},
      {601, u"Bauteilnummer"},
      {602, u"Vorschub x Z Vorschub Skalierungsfaktor"},
      {603, u"Radiuswert für die Polarkoordinaten"},
      {604, u"Winkelwert für die Polarkoordinaten"},
      {605, u"Helix Radius"},
      {606, u"Helix Vorhaltung (Gesamte Tiefe/Anzahl der Umdrehungen)"},
      {607, u"Helix Anzahl von Umdrehungen"},
      {608, u"Helix Gesamttiefe"},
      {609, u"Steigungswinkel"},
      {610, u"Spirale Startradius"},
      {611, u"Spirale Endradius"},
      {612, u"Spirale Steigung = (Endradius - Startradius)/Anzahl der Umdrehungen"},
      {613, u"Spirale Anzahl von Umdrehungen"},
      {614, u"Spirale Gesamte Länge = Endradius - Startradius"},
      {615, u"Spiralwinkel"},
      {616, u"Helix GUZ Bogen Kode"},
      {617, u"Helix UZ Bogen Kode"},
      {618, u"Spirale GUZ Bogen Kode"},
      {619, u"Spirale UZ Bogen Kode"},
      {620, u"Rohteil Minimum X Wert"},
      {621, u"Rohteil Minimum Y Wert"},
      {622, u"Rohteil Minimum Z Wert"},
      {623, u"Rohteil Maximum X Wert"},
      {624, u"Rohteil Maximum Y Wert"},
      {625, u"Rohteil Maximum Z Wert"},
      {626, u"Rohteil X Länge"},
      {627, u"Rohteil Y Länge"},
      {628, u"Rohteil Z Länge"},
      {629, u"Eintauchvorschub"},
      {630, u"Annäherungsvorschub"},
      {631, u"Anfahrvorschub"},
      {632, u"Schneidvorschub"},
      {633, u"Abfahrvorschub"},
      {634, u"Rückzugvorschub"},
      {635, u"Eilgangvorschub"},
      {636, u"Werkzeugwechselpunkt X Koordinate"},
      {637, u"Werkzeugwechselpunkt Y Koordinate"},
      {638, u"Werkzeugwechselpunkt Z Koordinate"},
      {639, u"Gewindetiefe"},
      {640, u"Gewinde erste Schnitttiefe"},
      {641, u"Gewinde minimum Schnitttiefe"},
      {642, u"Gewinde Nebendurchmesser"},
      {643, u"Gewinde Hauptdurchmesser"},
      {644, u"Gewindewinkel"},
      {645, u"Gewindesteigung"},
      {646, u"Gewinde Flankenwinkel"},
      {647, u"Gewindelänge"},
      {648, u"Gewinde Schlichtzugabewert"},
      {649, u"Gewinde Anz. Schlichtschnitte"},
      {650, u"Gewinderichtung"},
      {651, u"Gewinde Vorschubtyp"},
      {652, u"Unbekannt!"},
      {653, u"Absoluter Winkelwert"},
      {654, u"Absoluter Nebenwinkelwert"},
      {656, u"Bearbeitungsoffset Präfix"},
      {657, u"Bearbeitungsoffset Registernummer"},
      {658, u"Ausgabe Dateiname"},
      {659, u"Ausgabe Dateiename (Einschließlich Pfad)"},
      {660, u"Gewindeschlichten Z"},
      {661, u"Datei bearbeiten"},
      {662, u"Datei speichern"},
      {663, u"Speichern als Datei"},
      {664, u"Datei schließen"},
      {666, u"Nächster I Wert (Nicht Modal)"},
      {667, u"Nächster J Wert (Nicht Modal)"},
      {668, u"Nächster K Wert (Nicht Modal)"},
      {673, u"Werkzeugname"},
      {674, u"Zeitstempel"},
      {675, u"Gewinde Rückzug Abstand"},
      {676, u"Umkehr Zeit Vorschubrate an"},
      {677, u"Umkehr Zeit Vorschubrate aus"},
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
