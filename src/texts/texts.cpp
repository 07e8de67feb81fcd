#include "texts.h"

#include <system_error>

QString systemErrorText(long code)
{
    return QString::fromStdString(std::system_category().message(int(code)));
}
