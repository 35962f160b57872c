#pragma once
// The scripts that replace the program after it has closed, made from the templates in
// src/update/scripts/. Every inserted value is quoted for its shell, so that a user name or a
// folder with blanks, quotes, "$", backticks, "%" or Cyrillic letters stays one plain word.
#include <string>
#include <string_view>

namespace zabrel::update {

// The template of that file name (install_macos.sh, rollback_macos.sh, install_windows.bat);
// empty when there is none.
std::string_view script_template(std::string_view name);

// One word for bash: single quotes, each ' written as '\''.
std::string shell_quote(std::string_view value);
// A path in double quotes for cmd, "%" doubled. Error for a value that holds a double quote or
// a line break: no Windows path can, and cmd could not hold it as one word.
std::string batch_quote(std::string_view value);

// The marker: {"to": …, "from": …, "at": …} in JSON's default form, non-ASCII unescaped.
std::string marker_text(std::string_view to, std::string_view from, std::string_view at);
// The same for a cmd echo line: every ASCII character but letters, digits, blank and ".-_+~" is
// written as \u00XX, so that nothing in it means anything to cmd.
std::string batch_marker_text(std::string_view to, std::string_view from, std::string_view at);

struct MacInstall {
    long pid = 0;
    std::string app;     // the application bundle, ".app"
    std::string name;    // its name without ".app": the process name waited for
    std::string image;   // the downloaded disk image
    std::string digest;  // its SHA-256, checked again before it is opened; may be empty
    std::string keep;    // the previous-build folder
    std::string note, marker, marker_text;
};
std::string macos_install_script(const MacInstall& values);

struct MacRollback {
    long pid = 0;
    std::string app, name, keep, note;
};
std::string macos_rollback_script(const MacRollback& values);

struct WindowsInstall {
    long pid = 0;
    std::string app_folder;  // the folder of Zabrel.exe
    std::string setup;       // the downloaded setup program
    std::string digest;      // its SHA-256, checked before it runs
    std::string note, marker, marker_text;  // marker_text from batch_marker_text
};
// Lines end in CR LF.
std::string windows_install_script(const WindowsInstall& values);

}  // namespace zabrel::update
