// The toolkit's own texts (stock buttons, standard dialogs) in the language
// of the desktop, where the toolkit has a catalogue for it.
#pragma once

class wxLocale;

// Initialises the locale from the environment (LC_ALL, LC_MESSAGES, LANG);
// numbers keep "." as decimal point whatever the language. True when the
// desktop's language was taken; false leaves the toolkit's texts English.
bool AppUseDesktopLanguage(wxLocale& locale);
