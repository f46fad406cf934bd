// A language resource library for the tests: replaces a few strings and a
// dialog caption, and nothing else.
#include "langres.h"

extern "C" {
__attribute__((visibility("default"))) extern const LangResEntry_t PostwrightResources[];
const LangResEntry_t PostwrightResources[] = {
    {LANGRES_STRING, 102, 0, "Postwright (test)   ", nullptr, 0},
    {LANGRES_STRING, 126, 0, "Write error!!", nullptr, 0},
    {LANGRES_DIALOG_TEXT, 132, 0, "Post processor file browser", nullptr, 0},
    {LANGRES_END, 0, 0, nullptr, nullptr, 0},
};
}
