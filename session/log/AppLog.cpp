#include "session/log/AppLog.h"

// Placeholder until the logging work lands.
void writeAppLog(const char *format, ...) { (void)format; }
