#pragma once
// The Python that has openpyxl, our independent reader and writer of workbooks.
#include <QString>

namespace testsupport {

// Debian's interpreter first (a pyenv shim earlier on PATH may lack the module); "" when
// none can import openpyxl.
QString PythonWithOpenpyxl();

}  // namespace testsupport
