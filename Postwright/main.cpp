/*
 * Supplies the program's entry point, which creates and runs CPostwrightApp.
 */
#include "postwrightapp.h"

wxIMPLEMENT_APP(CPostwrightApp);
