#pragma once

#include <QString>

// The words for a system error number, as the system gives them.
QString systemErrorText(long code);
