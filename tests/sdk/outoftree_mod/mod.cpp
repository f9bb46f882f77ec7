// A tiny mod built against the staged SDK: one include gives the whole utility library.
#include "ZodavaRidi.h"

extern "C" __attribute__((visibility("default"))) int OutOfTreeModVersion(char* szBuffer, unsigned int uiSize)
{
    SString strText("%s %d", "mod", 1);
    if (uiSize <= strText.length())
        return -1;
    strText.copy(szBuffer, strText.length());
    szBuffer[strText.length()] = '\0';
    return int(strText.length());
}
