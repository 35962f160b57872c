#pragma once
// Folder delivery: the built sites copied into a folder that the program then owns entirely.
// After each delivery the folder holds exactly the site, the site marker and, when the writer
// keeps one there, a top-level `.git`. Because a wrong choice would delete the writer's own
// files, the folder is examined before anything is written, and the refusals are worded for
// the writer.
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/json.hpp"
#include "projects/project.hpp"

namespace zabrel::publish {

namespace fs = std::filesystem;

// At the top of a publication folder: its presence is what lets a non-empty folder be used.
inline constexpr std::string_view SITE_MARKER = ".zabrel-site";
// A repository of the delivered site that the writer keeps in the folder; never pruned.
inline constexpr std::string_view KEPT_REPOSITORY = ".git";

// The resolved folder for the folder text of the settings, or Conflict, in this order:
// - blank: "Не указана папка, куда выкладывать документацию";
// - not absolute once a leading "~" is expanded: "Укажите полный путь к папке, а не относительный";
// - one of the forbidden folders (the home folder, its parent, its Desktop, Documents,
//   Downloads, Music, Pictures, Library, Movies; /, /Applications, /System, /Users, /Volumes,
//   /tmp, /etc), compared resolved: "Эта папка слишком общая. …";
// - the project root, its documents folder or its images folder, or inside one of them:
//   "Папка публикации не может находиться внутри проекта документации";
// - the site output folder or inside it (the copy would copy itself):
//   "Папка публикации не может находиться внутри папки, куда собирается сайт";
// - a folder that holds the project root, its documents, images or output folder (a delivery
//   would prune them): "В этой папке лежит проект документации. …";
// - an existing path that is no folder: "По этому пути лежит файл, а не папка";
// - a folder with entries (other than a lone top-level `.git`) and no site marker:
//   "Папка не пустая, и её содержимое не похоже на документацию. …".
fs::path check_site_folder(const project::Project& project, std::string_view raw);

// Whether `b` is a regular file (not a link) with the size and the MD5 digest of `a`.
bool same_file(const fs::path& a, const fs::path& b);

// Delivers the site output folder:
// - {ok false, error "Сайт ещё не собран"} when it is not a folder (nothing else happens);
// - the Conflict of check_site_folder, before anything is created, written or deleted;
// - {ok false, error} when a file cannot be written (a full disk, no permission): the folder
//   keeps what was copied so far and the next delivery repairs it;
// - else {ok true, folder, written, removed, entry (the folder's index.html)}.
// The marker is written right after the checks. Files whose destination holds the same content
// are left as they are; others are written through a temporary file and renamed with the
// source's permission bits and times. Then everything that is not part of the site is removed,
// deepest first: symbolic links as links, never followed.
Json publish_to_folder(const project::Project& project, std::string_view raw);

namespace testing {
// Called with each destination file before it is written; throwing from it simulates the
// write failing. Empty in the program.
void set_copy_hook(std::function<void(const fs::path& destination)> hook);
}  // namespace testing

}  // namespace zabrel::publish
