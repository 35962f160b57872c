#pragma once
// The request frame's decisions that need no socket: reading the target, the host and page
// checks, the body ceiling of a path, which guard a path runs under, and the content type of a
// file. The server applies them; the fuzz target and the unit tests drive them directly.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "editor/router.hpp"

namespace zabrel::editor {

inline constexpr int PORT = 8765;
inline constexpr std::uint64_t MAX_BODY = 8388608;
inline constexpr std::uint64_t MAX_IMPORT = 67108864;
inline constexpr std::size_t CHUNK = 65536;
inline constexpr std::string_view IMPORT_PATH = "/api/import/docx";
inline constexpr std::string_view IMPORT_TOO_BIG = "Документ больше 64 МБ — такой в окно не передать";
// The body of an import carries a file of up to MAX_IMPORT bytes in Base64 (four characters for
// every three bytes), as a data URL, beside the file's name and the frame's fields.
inline constexpr std::uint64_t MAX_IMPORT_BODY = (MAX_IMPORT + 2) / 3 * 4 + 1048576;
inline constexpr std::string_view PAGE_TOO_BIG = "Страница слишком велика, чтобы её сохранить";
// An upload carries a picture of up to 25 MiB in Base64 (with line breaks), inside JSON.
inline constexpr std::string_view UPLOAD_PATH = "/api/image/upload";
inline constexpr std::uint64_t MAX_UPLOAD = 37748736;
inline constexpr std::string_view UPLOAD_TOO_BIG = "Картинка больше 25 МБ";
// The most members of any one object in a request body; its nesting is bounded by json::MAX_DEPTH.
// The editor page's own objects have a handful (a page header, a block); a page whose header has
// more than this many keys is damaged anyway.
inline constexpr std::size_t MAX_MEMBERS = 10000;
inline constexpr std::string_view BODY_TOO_DEEP = "Запрос слишком глубоко вложен, редактор его не выполнил";
inline constexpr std::string_view BODY_TOO_WIDE = "В запросе слишком много полей, редактор его не выполнил";

// The editor's own pages may be framed only by the editor itself (a foreign page that frames the
// live editor could steal its clicks, and the framed editor's requests would pass the origin
// check), and run only the editor's own scripts: no inline script, no eval, nothing from elsewhere.
inline constexpr std::string_view EDITOR_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self'; frame-src 'self'; object-src 'none'; base-uri 'none'; "
    "form-action 'self'; frame-ancestors 'self'";

// Paths that only change the application state: they run under the workspace lock alone.
inline constexpr std::array<std::string_view, 14> UNSCOPED = {
    "/api/app/settings",  "/api/project/open",  "/api/project/create", "/api/project/suggest", "/api/document/open",
    "/api/dialog/folder", "/api/dialog/reveal", "/api/update/check",   "/api/update/download", "/api/update/progress",
    "/api/update/cancel", "/api/update/forget", "/api/update/install", "/api/update/rollback",
};
// The update paths take no lock, so that download progress and cancelling stay responsive while
// another request holds the workspace lock. All of them are in UNSCOPED too; this list wins.
inline constexpr std::array<std::string_view, 7> NO_LOCK = {
    "/api/update/check",  "/api/update/download", "/api/update/progress", "/api/update/cancel",
    "/api/update/forget", "/api/update/install",  "/api/update/rollback",
};

// The editor's own address and origins for a port: "http://127.0.0.1:{port}/",
// "http://127.0.0.1:{port}" and "http://localhost:{port}".
std::string url_for(int port);
std::array<std::string, 2> own_origins(int port);

// The request target split into its percent-decoded path and GET query fields.
struct Target {
    std::string path;
    Query query;
};

// The target as text: its bytes as UTF-8 when they are valid, else one byte per character
// (Latin-1), so that a target never fails to read.
std::string target_text(std::string_view raw);
// Percent-decoding into bytes, then UTF-8 with every invalid sequence replaced by U+FFFD, so
// that an overlong "%c0%ae" can never read as a dot. One pass only: "%252e" becomes "%2e". A "%"
// without two hex digits stays as it is. With plus_is_space, "+" reads as a blank (query fields).
std::string percent_decode(std::string_view text, bool plus_is_space = false);
// Fields split at "&", each "name=value" decoded; fields without "=" or with an empty value are
// dropped; the first value of a name counts.
Query parse_query(std::string_view text);
// The path (before "?" or "#") decoded, and the query (between "?" and "#") parsed. Nothing when
// the target is not a path ("*", absolute form "http://…", authority form) or when its decoded
// path or a query field holds a NUL byte: a NUL would cut a file name short where the system
// reads it, so such a target names nothing.
std::optional<Target> split_target(std::string_view raw);

// The Host header, trimmed (absent reads as empty), is "127.0.0.1:{port}" or "localhost:{port}".
bool own_host(std::optional<std::string_view> host, int port);
// Origin is exactly one of the own origins (absent fails); Sec-Fetch-Site, when present, is
// "same-origin" or "none".
bool own_page(std::optional<std::string_view> origin, std::optional<std::string_view> fetch_site, int port);

// The body ceiling of a path and the message of a body above it, chosen from the path alone.
struct BodyLimit {
    std::uint64_t bytes;
    std::string_view too_big;
};
BodyLimit body_limit(std::string_view path);

// What a request of a path runs under.
enum class Guard { none, lock, scope };
Guard guard_of(std::string_view path);

// The content type of a file by its extension (any letter case): "; charset=utf-8" follows
// text/*, application/javascript and application/json; an unknown extension is
// application/octet-stream.
std::string content_type(std::string_view file_name);

}  // namespace zabrel::editor
