// Folder delivery. The folder is checked as a whole before anything is touched; then the marker
// is written, the site copied and everything else pruned. Symbolic links in the folder are
// entries of their own: never followed, never written through, removed as links.
#include "publish/folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/threads.hpp"
#include "base/utf8.hpp"
#include "projects/errors.hpp"
#include "publish/detail.hpp"

namespace zabrel::publish {

namespace {

using detail::Fd;

std::mutex hook_mutex;
std::function<void(const fs::path&)> copy_hook;

void before_copy(const fs::path& destination) {
    std::function<void(const fs::path&)> hook;
    {
        std::lock_guard guard(hook_mutex);
        hook = copy_hook;
    }
    if (hook) hook(destination);
}

// A file-system step of the delivery failed: the system's error number and the path.
struct Failure : std::system_error {
    Failure(int error, fs::path where) : std::system_error(error, std::generic_category(), where.string()), path(std::move(where)) {}
    fs::path path;
};

[[noreturn]] void fail(const fs::path& path, int error = errno) { throw Failure(error, path); }

// ---- Paths ----

// Whether path is base or lies below it, component by component (both absolute and normal).
bool within(const fs::path& path, const fs::path& base) {
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++p) {
        if (b->empty()) continue;  // the empty last component of a path that ends in a separator
        if (p == path.end() || *p != *b) return false;
    }
    return true;
}

std::optional<fs::path> existing_resolved(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return out;
}

// The folders into which nothing may be published, those that exist, resolved.
std::vector<fs::path> forbidden_folders() {
    const fs::path home = files::resolved(files::home());
    std::vector<fs::path> candidates = {home, home.parent_path()};
    for (const char* name : {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Library", "Movies"})
        candidates.push_back(home / name);
    for (const char* path : {"/", "/Applications", "/System", "/Users", "/Volumes", "/tmp", "/etc"})
        candidates.emplace_back(path);
    std::vector<fs::path> out;
    for (const auto& candidate : candidates)
        if (auto resolved = existing_resolved(candidate)) out.push_back(*resolved);
    return out;
}

// ---- Walking without following links ----

struct Entry {
    fs::path rel;   // relative to the walked folder
    std::size_t depth;
    mode_t mode;    // of the entry itself (lstat)
};

// Every entry below a folder, each folder's names in code-point order, a folder before what it
// holds; top-level names in `skip` are left out with everything below them.
void walk(const fs::path& root, const fs::path& rel, std::size_t depth, std::vector<Entry>& out,
          const std::set<std::string>& skip) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(root / rel, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        if (depth == 0 && skip.contains(name)) continue;
        const fs::path entry = rel / name;
        struct stat st {};
        if (::lstat((root / entry).c_str(), &st) != 0) continue;
        out.push_back({entry, depth + 1, st.st_mode});
        if (S_ISDIR(st.st_mode)) walk(root, entry, depth + 1, out, skip);
    }
}

std::vector<Entry> entries_below(const fs::path& root, const std::set<std::string>& skip) {
    std::vector<Entry> out;
    walk(root, {}, 0, out, skip);
    return out;
}

// ---- Writing ----

// Replaces `to` with a file that `fill` writes: a temporary file beside it, renamed over it, so
// that a link standing there is replaced as a link and a failed write leaves no half file.
template <typename Fill>
void replace_file(const fs::path& to, Fill fill) {
    const fs::path temporary = to.parent_path() / ("." + to.filename().string() + ".zabrel-part");
    ::unlink(temporary.c_str());  // left by a delivery that was killed
    Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (out.fd < 0) fail(to);
    try {
        fill(out.fd);
        const int fd = out.fd;
        out.fd = -1;
        if (::close(fd) != 0) fail(to);
        if (::rename(temporary.c_str(), to.c_str()) != 0) fail(to);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

void write_all(int fd, const char* data, std::size_t size, const fs::path& path) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(path);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The file with its content, permission bits and access and modification times.
void copy_with_times(const fs::path& from, const fs::path& to) {
    before_copy(to);
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0) fail(from);
    replace_file(to, [&](int out) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(from);
            }
            if (n == 0) break;
            write_all(out, buffer, static_cast<std::size_t>(n), to);
        }
        if (::fchmod(out, st.st_mode & 07777) != 0) fail(to);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out, times) != 0) fail(to);
    });
}

void write_marker(const fs::path& folder, const project::Project& project) {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%d.%m.%Y %H:%M", &local);
    const std::string text = "Здесь лежит документация «" + project.title() + "», её выкладывает Zabrel.\n" +
                             "Файлы в этой папке заменяются при каждой публикации.\n" + "Обновлено: " + stamp + "\n";
    const fs::path marker = folder / SITE_MARKER;
    replace_file(marker, [&](int out) { write_all(out, text.data(), text.size(), marker); });
}

// Makes `path` a real folder: whatever else stands there (a file, a link) is removed first.
// The number of entries removed.
std::uintmax_t make_real_folder(const fs::path& path) {
    struct stat st {};
    std::uintmax_t removed = 0;
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return 0;
        if (::unlink(path.c_str()) != 0) fail(path);
        removed = 1;
    }
    if (::mkdir(path.c_str(), 0777) != 0) fail(path);
    return removed;
}

// The writer's message for a delivery that stopped part-way at `path`.
std::string delivery_failure(const std::system_error& error, const fs::path& folder, const fs::path& path) {
    const int code = error.code().default_error_condition().value();
    const std::string where = folder.string();
    if (code == ENOSPC || code == EDQUOT)
        return "На диске не осталось места, публикация в папку " + where +
               " не закончена. Освободите место и опубликуйте снова: недостающие файлы будут дописаны.";
    if (code == EACCES || code == EPERM)
        return "Нет прав на запись в папку " + where + ", публикация не закончена. Выберите другую папку или дайте права на запись в неё.";
    if (code == EROFS)
        return "Диск с папкой " + where + " доступен только для чтения, публикация не закончена. Выберите другую папку.";
    return "Не удалось записать " + path.string() + ", публикация не закончена. Опубликуйте снова: недостающие файлы будут дописаны.";
}

}  // namespace

namespace testing {
void set_copy_hook(std::function<void(const fs::path&)> hook) {
    std::lock_guard guard(hook_mutex);
    copy_hook = std::move(hook);
}
}  // namespace testing

fs::path check_site_folder(const project::Project& project, std::string_view raw) {
    const std::string_view text = utf8::trim(raw);
    if (text.empty()) throw Conflict("Не указана папка, куда выкладывать документацию");
    const fs::path given = files::expand_home(text);
    if (!given.is_absolute()) throw Conflict("Укажите полный путь к папке, а не относительный");
    const fs::path folder = files::resolved(given);

    for (const auto& forbidden : forbidden_folders())
        if (folder == forbidden)
            throw Conflict("Эта папка слишком общая. Заведите отдельную папку только для документации, "
                           "например «Документы/Сайт руководства».");
    const fs::path root = files::resolved(project.root);
    const fs::path documents = files::resolved(project.documents_dir());
    const fs::path images = files::resolved(project.images());
    const fs::path out = files::resolved(project.out());
    for (const auto& own : {root, documents, images})
        if (within(folder, own)) throw Conflict("Папка публикации не может находиться внутри проекта документации");
    if (within(folder, out))
        throw Conflict("Папка публикации не может находиться внутри папки, куда собирается сайт");
    for (const auto& own : {root, documents, images, out})
        if (within(own, folder))
            throw Conflict("В этой папке лежит проект документации, его картинки или собранный сайт: "
                           "публикация удалила бы их. Выберите отдельную папку только для документации");

    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return folder;  // a new folder
    if (!S_ISDIR(st.st_mode)) throw Conflict("По этому пути лежит файл, а не папка");
    struct stat marker {};
    const bool marked = ::lstat((folder / SITE_MARKER).c_str(), &marker) == 0 && S_ISREG(marker.st_mode);
    if (!marked) {
        // A fresh clone of a pages repository holds only its .git: that is an empty folder too.
        for (const auto& entry : files::list(folder))
            if (entry.filename() != KEPT_REPOSITORY)
                throw Conflict("Папка не пустая, и её содержимое не похоже на документацию. Выберите пустую или "
                               "новую папку: Zabrel распоряжается ею целиком и удаляет из неё лишние файлы");
    }
    return folder;
}

bool same_file(const fs::path& a, const fs::path& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
    if (!S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
    const auto da = detail::md5_of_file(a), db = detail::md5_of_file(b);
    return da && db && *da == *db;
}

Json publish_to_folder(const project::Project& project, std::string_view raw) {
    const fs::path site = project.out();
    std::error_code ec;
    if (!fs::is_directory(site, ec)) return {{"ok", false}, {"error", "Сайт ещё не собран"}};
    const fs::path folder = check_site_folder(project, raw);

    // Nothing has been touched before this point.
    std::size_t written = 0;
    std::uintmax_t removed = 0;
    try {
        fs::create_directories(folder, ec);
        if (ec) fail(folder, ec.value());
        // First, so that a delivery stopped half-way leaves a folder the next one accepts.
        write_marker(folder, project);

        const std::set<std::string> own = {std::string(SITE_MARKER), std::string(KEPT_REPOSITORY)};
        std::set<fs::path> belongs;
        std::vector<fs::path> site_files;
        // Folders first, in walk order, so that every file's folder is there when it is written.
        for (const auto& entry : entries_below(site, own)) {
            const fs::path to = folder / entry.rel;
            if (S_ISDIR(entry.mode)) {
                removed += make_real_folder(to);
            } else if (S_ISREG(entry.mode)) {
                struct stat st {};
                if (::lstat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                    // A folder where the site has a file; remove_all never follows the links in it.
                    removed += fs::remove_all(to, ec);
                    if (ec) fail(to, ec.value());
                }
                site_files.push_back(entry.rel);
            } else {
                continue;  // the builder writes no links; one found there is not delivered
            }
            belongs.insert(entry.rel);
        }
        // Comparing and copying the files is most of the work, and each file is its own: spread
        // over the cores. A failure stops the handing out of files and reaches the caller.
        std::atomic<std::size_t> copies{0};
        threads::for_each_index(site_files.size(), 0, [&](std::size_t i) {
            const fs::path to = folder / site_files[i];
            if (same_file(site / site_files[i], to)) return;
            copy_with_times(site / site_files[i], to);
            ++copies;
        });
        written = copies;

        auto present = entries_below(folder, own);
        std::stable_sort(present.begin(), present.end(),
                         [](const Entry& a, const Entry& b) { return a.depth > b.depth; });
        for (const auto& entry : present) {
            if (belongs.contains(entry.rel)) continue;
            const fs::path path = folder / entry.rel;
            // A folder goes only once it is empty; a link is removed as the link itself.
            const int done = S_ISDIR(entry.mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
            if (done == 0) ++removed;
        }
    } catch (const Failure& error) {
        return {{"ok", false}, {"error", delivery_failure(error, folder, error.path)}};
    } catch (const std::system_error& error) {
        return {{"ok", false}, {"error", delivery_failure(error, folder, folder)}};
    }
    return {{"ok", true},
            {"folder", folder.string()},
            {"written", written},
            {"removed", removed},
            {"entry", (folder / "index.html").string()}};
}

}  // namespace zabrel::publish
