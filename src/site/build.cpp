#include "site/build.hpp"

#include <charconv>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/html_entities.hpp"
#include "base/regex.hpp"
#include "base/threads.hpp"
#include "base/utf8.hpp"
#include "projects/errors.hpp"
#include "site/assets.hpp"
#include "site/fragments.hpp"
#include "site/html.hpp"
#include "site/icons.hpp"
#include "site/search.hpp"
#include "site/theme.hpp"

namespace zabrel::site {

namespace fs = std::filesystem;

namespace {

std::mutex hook_mutex;
std::function<void(std::string_view, std::size_t)> stage_hook;

void stage(std::string_view name, std::size_t page) {
    std::function<void(std::string_view, std::size_t)> hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = stage_hook;
    }
    if (hook) hook(name, page);
}

void make_folder(const fs::path& folder) {
    files::make_folders(folder);
}

void remove_tree(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) files::fail_write(folder, "cannot remove", ec.value());
}

void rename_folder(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) files::fail_write(to, "cannot rename " + from.string() + " to", ec.value());
}

Json read_sections(const project::Document& document) {
    const fs::path file = document.sections_file();
    std::optional<Json> sections;
    try {
        sections = json::try_parse(files::read(file));
    } catch (const FileError& error) {
        throw FileError("Не удалось прочитать список разделов " + file.string() + ": " + error.what());
    }
    if (!sections || !sections->is_array())
        throw FileError("Список разделов повреждён: " + file.string());
    return *sections;
}

std::string read_template(const Context& context, std::string_view name) {
    const auto file = theme::theme_file(context, name);
    if (!file) throw FileError("В теме нет шаблона " + std::string(name));
    return utf8::repair(files::read(*file));
}

// The ids a page template gives its own elements (id="main" and the like), outside placeholders.
std::set<std::string> ids_of_template(const std::string& text) {
    static const regex::Regex ID(R"re(\bid="([^"{}]+)")re");
    std::set<std::string> out;
    for (const auto& match : ID.find_all(text, regex::Subject::trusted)) out.insert(decode_html(match.view(1)));
    return out;
}

// The saving in the unit that shows it: "1.4 МБ" from a tenth of a megabyte, "35 КБ" below it;
// nothing under one kilobyte, which no reader would notice.
std::string saving(std::int64_t bytes) {
    char buffer[64];
    if (bytes >= 104858) {  // 0.1 MiB, rounded as the tenth shown
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(bytes) / 1048576.0,
                                          std::chars_format::fixed, 1);
        return std::string(buffer, result.ptr) + " МБ";
    }
    if (bytes >= 1024) return std::to_string(bytes / 1024) + " КБ";
    return {};
}

// Pages, then the links of each page in the order recorded, against the page keys and anchors.
void check_links(Context& context, const render::Document& document) {
    std::map<std::string, std::size_t> keys;
    for (std::size_t i = 0; i < document.pages.size(); ++i) keys.emplace(document.pages[i].key(), i);
    // The ids the page really carries, wherever its headings stand: a heading inside a callout is
    // a target as good as any.
    std::vector<std::set<std::string>> anchors(document.pages.size());
    for (std::size_t i = 0; i < document.pages.size(); ++i)
        anchors[i].insert(document.pages[i].anchors.begin(), document.pages[i].anchors.end());
    std::size_t problems = 0;
    for (const auto& page : document.pages) {
        const render::Section& section = document.sections[page.section];
        const std::string where = page.key() + ".md";
        const std::string human = section.title_or_id() + " → " + page.title;
        for (const auto& link : page.links) {
            const std::string target = link.target.value_or("");
            const auto found = link.key ? keys.find(*link.key) : keys.end();
            if (found == keys.end()) {
                ++problems;
                context.warn(where + ": битая ссылка → " + target,
                             Note("link", "fail", "Ссылка ведёт на страницу, которой нет",
                                  human + ": ссылка «" + target + "»", section.id(), page.slug));
                continue;
            }
            if (link.anchor.empty() || anchors[found->second].contains(link.anchor.substr(1))) continue;
            ++problems;
            std::string have;
            std::size_t shown = 0;
            for (const auto& anchor : anchors[found->second]) {
                if (shown++ == 6) break;
                have += (have.empty() ? "" : ", ") + anchor;
            }
            if (have.empty()) have = "нет заголовков";
            context.warn(where + ": нет якоря " + link.anchor + " в " + *link.key + " (есть: " + have + ")",
                         Note("link", "fail", "Ссылка ведёт на заголовок, которого нет",
                              human + ": " + link.anchor + " на странице " + *link.key, section.id(), page.slug));
        }
    }
    if (problems > 0) context.warn("всего проблем со ссылками: " + std::to_string(problems), Note("summary", "warn"));
}

// The placeholders of page.html and home.html, in the order of their value lists below.
const std::vector<std::string_view> PAGE_SLOTS = {"prefix",  "logo", "favicon", "title", "product",
                                                  "version", "section", "summary", "nav", "crumbs",
                                                  "toc",     "content", "pager",  "page_id"};
const std::vector<std::string_view> HOME_SLOTS = {"prefix", "logo",  "favicon",    "product",  "version",
                                                  "nav",    "cards", "page_count", "home_title", "home_lead"};

// What every page of one document's site shares.
struct SiteParts {
    const project::Document& document;
    const render::Document& pages;
    fragments::Logo logo;
    std::string product, version;
};

// The site's search put together on a thread of its own while the pages are written: each page's
// part is handed over as soon as it is made and taken up in reading order, so that neither the
// putting together nor a dictionary it opens waits for the last page. A build on one thread puts
// each part in as it is handed over.
class SearchHandoff {
public:
    SearchHandoff(const render::Document& pages, search::Morphology& morphology, bool own_thread)
        : m_parts(pages.pages.size()), m_ready(pages.pages.size(), 0), m_assembly(pages, morphology) {
        if (own_thread) m_thread = std::thread([this] { run(); });
    }
    SearchHandoff(const SearchHandoff&) = delete;
    SearchHandoff& operator=(const SearchHandoff&) = delete;
    // Stops the thread when the files were never taken (the build failed on the way).
    ~SearchHandoff() {
        if (!m_thread.joinable()) return;
        {
            std::lock_guard guard(m_lock);
            m_stopped = true;
        }
        m_arrived.notify_all();
        m_thread.join();
    }
    // The part of page `index`; from any thread.
    void hand(std::size_t index, search::PagePart part) {
        if (!m_thread.joinable()) {
            m_assembly.add(std::move(part));  // in reading order, on the one thread
            return;
        }
        m_parts[index] = std::move(part);
        {
            std::lock_guard guard(m_lock);
            m_ready[index] = 1;
        }
        m_arrived.notify_all();
    }
    // After every page's part was handed over: the two files.
    search::Files take() {
        if (!m_thread.joinable()) return m_assembly.finish();
        m_thread.join();
        if (m_error) std::rethrow_exception(m_error);
        return std::move(m_files);
    }

private:
    void run() {
        try {
            for (std::size_t page = 0; page < m_parts.size(); ++page) {
                {
                    std::unique_lock guard(m_lock);
                    m_arrived.wait(guard, [&] { return m_ready[page] || m_stopped; });
                    if (!m_ready[page]) return;
                }
                m_assembly.add(std::move(m_parts[page]));
            }
            m_files = m_assembly.finish();
        } catch (...) {
            m_error = std::current_exception();
        }
    }

    std::vector<search::PagePart> m_parts;
    std::vector<char> m_ready;
    bool m_stopped = false;
    std::mutex m_lock;
    std::condition_variable m_arrived;
    search::Assembly m_assembly;
    search::Files m_files;
    std::exception_ptr m_error;
    std::thread m_thread;  // started once everything above is in place
};

// Writes every page and makes each page's share of the search on the same thread.
void write_pages(Context& context, const SiteParts& site, const SiteFiles& files, const std::string& page_template,
                 unsigned threads, SearchHandoff& search) {
    const fragments::Template tpl(page_template, PAGE_SLOTS);
    const fragments::Navigation navigation(context, site.pages, "../");
    // The pieces that record issues are made in reading order on this thread; the pages are then
    // put together and written on several.
    const std::size_t count = site.pages.pages.size();
    std::vector<std::string> logos(count);
    for (std::size_t i = 0; i < count; ++i) {
        navigation.record_drawing(context);
        logos[i] = fragments::logo_html(context, site.logo, "../");
    }
    const std::string favicon = fragments::favicon_html(site.logo, "../");
    for (const auto& section : site.pages.sections)
        if (!section.pages.empty()) make_folder(files.staging() / section.id());
    threads::for_each_index(count, threads, [&](std::size_t i) {
        const render::Page& page = site.pages.pages[i];
        std::string nav;
        nav.reserve(navigation.size() + 256);
        navigation.append(nav, i);
        const std::string title = html::attr(page.title);
        const std::string section = html::attr(site.pages.sections[page.section].title_or_id());
        const std::string summary = html::attr(page.summary);
        const std::string crumbs = fragments::crumbs_html(site.pages, page);
        const std::string toc = fragments::toc_html(page);
        const std::string pager = fragments::pager_html(site.pages, page);
        const std::string page_id = html::attr(page.key());
        std::string out;
        out.reserve(tpl.literal_size() + nav.size() + page.html.size() + 4096);
        tpl.fill_into(out, {"../", logos[i], favicon, title, site.product, site.version, section, summary, nav,
                            crumbs, toc, page.html, pager, page_id});
        stage("write", i);
        files.write(page.url, out);
        search.hand(i, search::page_part(site.pages, i));
    });
}

void write_home(Context& context, const SiteParts& site, const SiteFiles& files, const std::string& home_template) {
    const std::string cards = fragments::cards_html(context, site.pages);
    const fragments::Navigation navigation(context, site.pages, "");
    navigation.record_drawing(context);
    std::string nav;
    navigation.append(nav, std::nullopt);
    const std::string logo = fragments::logo_html(context, site.logo, "");
    std::string home_title = site.document.setting("home_title");
    if (home_title.empty()) home_title = "Документация";
    const std::string page_count = std::to_string(site.pages.pages.size());
    std::string out;
    fragments::Template(home_template, HOME_SLOTS)
        .fill_into(out, {"", logo, fragments::favicon_html(site.logo, ""), site.product, site.version, nav, cards,
                         page_count, html::attr(home_title), html::attr(site.document.setting("home_lead"))});
    files.write("index.html", out);
}

// Whether `inner` is `outer` or lies inside it, symbolic links resolved where they exist.
bool within(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(inner, ec);
    const fs::path b = fs::weakly_canonical(outer, ec);
    auto part = a.begin();
    for (auto it = b.begin(); it != b.end(); ++it, ++part) {
        if (it->empty() && std::next(it) == b.end()) break;  // a trailing separator
        if (part == a.end() || *part != *it) return false;
    }
    return true;
}

// The swap replaces the output folder as a whole: one that holds the project, its documents,
// images or working folders would take the writer's files with it. Such a folder (an `out`
// setting of "documents" or ".", say) is refused before anything is written.
void check_output(const project::Project& project, const fs::path& output) {
    bool unsafe = within(project.root, output) || within(project.images(), output);
    for (const fs::path& folder : {project.documents_dir(), project.history(), project.trash(), project.cache()})
        unsafe = unsafe || within(output, folder);
    if (unsafe)
        throw InvalidValue("Сайт нельзя собрать в папку " + output.string() +
                           ": сборка заменяет её целиком, а в ней лежат файлы проекта. Укажите другую папку для сайтов");
}

// The old site gives way to the new one by two renames in one parent folder.
void swap_in(const fs::path& staging, const fs::path& out) {
    fs::path previous = out;
    previous += ".previous";
    std::error_code ec;
    if (fs::exists(fs::symlink_status(previous, ec))) remove_tree(previous);
    if (fs::exists(fs::symlink_status(out, ec))) rename_folder(out, previous);
    rename_folder(staging, out);
    fs::remove_all(previous, ec);  // what is left of the old site is not the new site's business
}

}  // namespace

namespace testing {
void set_stage_hook(std::function<void(std::string_view, std::size_t)> hook) {
    std::lock_guard lock(hook_mutex);
    stage_hook = std::move(hook);
}
}  // namespace testing

fs::path build(Context& context, const project::Document& document, const std::optional<fs::path>& out,
               BuildOptions options) {
    const project::Project& project = document.project;
    context.reset_document(document.id);
    context.content = document.content();
    context.img_src = project.images();
    context.cache_dir = project.cache() / "img";
    context.chain = theme::resolve_theme(context, project.theme());
    context.icons = icons::load(project.icons_file(), [&](std::string_view key, std::string_view reason) {
        context.warn("значок «" + std::string(key) + "» из icons.json не показан: " + std::string(reason),
                     Note("other", "warn", "Значок проекта отклонён", std::string(key)));
    });

    const fs::path target = fs::absolute(out ? *out : document.out()).lexically_normal();
    const fs::path output = target.has_filename() ? target : target.parent_path();
    check_output(project, output);
    render::Document pages = render::load_pages(context, read_sections(document), options.threads);
    context.say("страниц: " + std::to_string(pages.pages.size()));
    // Pictures are converted on every core; the light work over pages on as many as pays.
    const unsigned page_threads = threads_for(options.threads, pages.pages.size());
    // The templates are read before the pages are rendered: no heading may take an id of theirs.
    const std::string page_template = read_template(context, "page.html");
    const std::string home_template = read_template(context, "home.html");
    context.template_ids = ids_of_template(page_template);

    fs::path staging = output;
    staging += ".building";
    remove_tree(staging);
    make_folder(staging / "assets");
    make_folder(staging / "img");
    context.images.out_dir = staging / "img";

    // Bodies on all threads; then the conversions the pages need start ahead, and the images
    // are named and placed page by page in reading order.
    threads::for_each_index(pages.pages.size(), page_threads,
                   [&](std::size_t i) {
                       render::render_body(context, pages.pages[i]);
                       std::string().swap(pages.pages[i].body);  // the HTML is what the rest needs
                   });
    if (options.threads != 1) {
        std::vector<std::string> shown;
        for (const auto& page : pages.pages)
            for (auto& name : render::shown_images(page)) shown.push_back(std::move(name));
        assets::convert_ahead(context, shown, options.threads);
    }
    {
        // Cache files of a build that fails before they are committed are not left behind.
        struct Uncommitted {
            Context& context;
            ~Uncommitted() { assets::discard_cache(context); }
        } uncommitted{context};
        for (std::size_t i = 0; i < pages.pages.size(); ++i) {
            stage("render", i);
            render::place_images(context, pages, pages.pages[i]);
        }
        context.images.ahead.reset();
        assets::commit_cache(context, page_threads);
    }
    std::string images = "изображений: " + std::to_string(context.images.cache.size());
    if (const std::string saved = saving(context.images.saved); !saved.empty())
        images += ", сжатие сэкономило " + saved;
    context.say(images);

    check_links(context, pages);

    SiteParts site{document, pages, fragments::take_logo(context, project.setting("logo"), staging / "assets"),
                   html::attr(document.title()), html::attr(document.version())};
    // Files that come out as the site being replaced has them are linked from it, not written.
    const SiteFiles files(staging, output);
    // The forms the dictionary was asked about are kept in the project's cache.
    search::Morphology morphology(project.cache() / "search" / "forms.tsv");
    SearchHandoff search(pages, morphology, page_threads != 1);
    write_pages(context, site, files, page_template, page_threads, search);
    write_home(context, site, files, home_template);

    {
        const search::Files prepared = search.take();
        files.write("assets/search-index.js", prepared.index);
        files.write("assets/search-terms.js", prepared.terms);
    }
    files.write("assets/style.css", theme::theme_styles(context) + theme::accent_css(context, project.setting("accent")));
    if (const auto script = theme::theme_file(context, "app.js")) files.copy(*script, "assets/app.js");

    swap_in(staging, output);
    context.say("готово → " + output.string());
    return output;
}

std::set<std::string> page_template_ids(const project::Project& project) {
    Context context;
    context.chain = theme::resolve_theme(context, project.theme());
    const auto file = theme::theme_file(context, "page.html");
    if (!file) return {};
    try {
        return ids_of_template(utf8::repair(files::read(*file)));
    } catch (const FileError&) {
        return {};
    }
}

std::vector<project::Document> build_project(Context& context, const project::Project& project, BuildOptions options) {
    context.issues.clear();
    context.document.clear();
    context.accent_noted = false;
    std::vector<project::Document> ready;
    for (auto& document : project.documents())
        if (document.is_ready()) ready.push_back(std::move(document));
    for (const auto& document : ready) {
        context.say("документ «" + document.title() + "»");
        build(context, document, std::nullopt, options);
    }
    context.document.clear();
    if (ready.empty())
        context.warn("в проекте нет ни одного документа", Note("empty", "fail", "В проекте нет ни одного документа"));
    return ready;
}

BuildResult build_project(const project::Project& project, Sinks sinks, BuildOptions options) {
    Context context(std::move(sinks));
    BuildResult result;
    result.documents = build_project(context, project, options);
    result.issues = std::move(context.issues);
    return result;
}

}  // namespace zabrel::site
