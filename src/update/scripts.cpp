/*
 * Builds the text of the replacement scripts by putting quoted values into named templates. Each
 * public script function quotes its values for the shell that will read them, bash or cmd, and
 * gives them to fill, which inserts them as they are. Quoting therefore has to be finished before
 * fill is called. The Windows script is also passed through a line-ending conversion at the end.
 * Nothing here touches the disk; the caller writes and starts the result.
 */
#include "update/scripts.hpp"

#include <map>

#include "base/error.hpp"
#include "base/json.hpp"

namespace zabrel::update {

namespace {

// Replaces each @NAME@ of the template in one pass: an inserted value is never read again.
std::string fill(std::string_view name, const std::map<std::string, std::string, std::less<>>& values) {
    const std::string_view text = script_template(name);
    if (text.empty()) throw Error("no script template " + std::string(name));
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto at = text.find('@', i);
        if (at == std::string_view::npos) break;
        const auto end = text.find('@', at + 1);
        if (end == std::string_view::npos) break;
        // The map's std::less<> lets this search use the view directly, without making a string
        // for each name.
        const auto it = values.find(text.substr(at + 1, end - at - 1));
        if (it == values.end()) {
            // The text between two "@" was no known name, but the second "@" may open one, so it
            // is kept for the next round. In "a@b@PID@c" the first round copies "a@b", and the
            // second starts at the "@" before PID and replaces it.
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        out.append(text.substr(i, at - i));
        out += it->second;
        i = end + 1;
    }
    // The rest after the last placeholder, including a single "@" that has no partner.
    out.append(text.substr(i));
    return out;
}

// Takes the quotes and escapes from the JSON library, so a quote or a backslash in the value
// cannot end the string early.
std::string json_string(std::string_view text) { return Json(std::string(text)).dump(); }

std::string batch_string(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool plain = u >= 0x80 || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                           c == ' ' || c == '.' || c == '-' || c == '_' || c == '+' || c == '~';
        if (plain) {
            out += c;
        } else {
            out += "\\u00";
            out += digits[u >> 4];
            out += digits[u & 15];
        }
    }
    return out + "\"";
}

}  // namespace

// Nothing is special to bash inside single quotes except the closing quote, so that one is closed,
// escaped and reopened: it's becomes 'it'\''s'. An empty value gives '', still one word.
std::string shell_quote(std::string_view value) {
    std::string out = "'";
    for (const char c : value) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// In a batch file "%" expands even inside double quotes, so "100%" is written as "100%%". An empty
// value gives a pair of quotes.
std::string batch_quote(std::string_view value) {
    if (value.find_first_of("\"\r\n") != std::string_view::npos)
        throw Error("a path that cmd cannot hold: " + std::string(value));
    std::string out = "\"";
    for (const char c : value) {
        if (c == '%') out += "%%";
        else out += c;
    }
    return out + "\"";
}

std::string marker_text(std::string_view to, std::string_view from, std::string_view at) {
    return "{\"to\": " + json_string(to) + ", \"from\": " + json_string(from) + ", \"at\": " + json_string(at) + "}";
}

std::string batch_marker_text(std::string_view to, std::string_view from, std::string_view at) {
    return "{\"to\": " + batch_string(to) + ", \"from\": " + batch_string(from) + ", \"at\": " + batch_string(at) + "}";
}

std::string macos_install_script(const MacInstall& v) {
    // The process id is a plain number and needs no quoting. The other values bring their own
    // quotes, so a template must not put more around the placeholders.
    return fill("install_macos.sh", {{"PID", std::to_string(v.pid)},
                                     {"APP", shell_quote(v.app)},
                                     {"NAME", shell_quote(v.name)},
                                     {"IMAGE", shell_quote(v.image)},
                                     {"DIGEST", shell_quote(v.digest)},
                                     {"KEEP", shell_quote(v.keep)},
                                     {"NOTE", shell_quote(v.note)},
                                     {"MARKER", shell_quote(v.marker)},
                                     {"MARKER_TEXT", shell_quote(v.marker_text)}});
}

std::string macos_rollback_script(const MacRollback& v) {
    return fill("rollback_macos.sh", {{"PID", std::to_string(v.pid)},
                                      {"APP", shell_quote(v.app)},
                                      {"NAME", shell_quote(v.name)},
                                      {"KEEP", shell_quote(v.keep)},
                                      {"NOTE", shell_quote(v.note)}});
}

std::string windows_install_script(const WindowsInstall& v) {
    std::string exe = v.app_folder;
    // Both "C:\Zabrel" and "C:\Zabrel\" lead to "C:\Zabrel\Zabrel.exe".
    if (!exe.empty() && exe.back() != '\\') exe += '\\';
    exe += "Zabrel.exe";
    // The marker text holds no character that cmd reads as an operator (batch_marker_text),
    // but "%" still expands on an echo line.
    std::string marker;
    for (const char c : v.marker_text) marker += c == '%' ? std::string("%%") : std::string(1, c);
    // The marker text goes in without batch_quote, which would refuse it for the double quotes of
    // its JSON.
    const std::string text = fill("install_windows.bat", {{"PID", std::to_string(v.pid)},
                                                          {"EXE", batch_quote(exe)},
                                                          {"SETUP", batch_quote(v.setup)},
                                                          {"DIGEST", batch_quote(v.digest)},
                                                          {"NOTE", batch_quote(v.note)},
                                                          {"MARKER", batch_quote(v.marker)},
                                                          {"MARKER_TEXT", marker}});
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    // Dropping each CR and writing CR LF for each LF gives the same result whether the template
    // was stored with LF or with CR LF, and never a doubled CR.
    for (const char c : text) {
        if (c == '\n') out += "\r\n";
        else if (c != '\r') out += c;
    }
    return out;
}

}  // namespace zabrel::update
