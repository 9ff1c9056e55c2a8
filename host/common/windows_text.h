// Windows only: the program's text is UTF-8 everywhere; Windows' own calls
// take UTF-16. These convert at the boundary (console_windows.cpp).
#pragma once

#include <string>
#include <string_view>

namespace host {

// UTF-8 as UTF-16, for a path or a text given to Windows.
std::wstring wideText(std::string_view utf8);
// UTF-16 from Windows as UTF-8.
std::string utf8Text(std::wstring_view wide);
// What Windows' error number `code` (GetLastError) means, in one line.
std::string windowsErrorText(unsigned long code);

}  // namespace host
